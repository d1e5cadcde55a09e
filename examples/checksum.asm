; vim: ft=korven
; checksum.asm - checksums and multi-word arithmetic with ADC, SBB, shifts and rotates. Prints,
; in hexadecimal:
;   the CRC-16 of the text "123456789" (reflected polynomial A001h, start value 0), bit by bit
;     with SHR and XOR;
;   the 32-bit sum of six words, carried from the low word into the high word with ADC;
;   a 32-bit difference borrowed across the words with SBB;
;   DX:AX shifted left four places (SHL, then RCL moves the carry in), and right eight places
;     (SHR, then RCR);
;   an arithmetic shift (SAR) and a rotate (ROR) of a word by CL.

        MOV SI, DIGITS
        MOV DI, 09              ; bytes left
        XOR BX, BX              ; the CRC
CRCBYTE: LODSB
        XOR BL, AL
        MOV CX, 08
CRCBIT: SHR BX, 01              ; the bit shifted out lands in the carry flag
        JNC CRCNEXT
        XOR BX, 0A001
CRCNEXT: LOOP CRCBIT
        DEC DI
        JNZ CRCBYTE
        MOV DX, CRCTEXT
        CALL PRTEXT
        MOV AX, BX
        CALL PRHEX
        CALL NEWLINE

        MOV SI, WORDS
        MOV CX, 06
        XOR AX, AX
        XOR DX, DX
ADDW:   ADD AX, [SI]
        ADC DX, 00              ; the carry out of the low word
        INC SI
        INC SI
        LOOP ADDW
        PUSH DX
        PUSH AX
        MOV DX, SUMTEXT
        CALL PRTEXT
        CALL PRLONG

        MOV AX, 00              ; 00010000h - 1
        MOV DX, 01
        SUB AX, 01
        SBB DX, 00
        PUSH DX
        PUSH AX
        MOV DX, SUBTEXT
        CALL PRTEXT
        CALL PRLONG

        MOV DX, 01234
        MOV AX, 05678
        MOV CX, 04
SHL32:  SHL AX, 01
        RCL DX, 01
        LOOP SHL32
        PUSH DX
        PUSH AX
        MOV DX, SHLTEXT
        CALL PRTEXT
        CALL PRLONG

        MOV DX, 02345
        MOV AX, 06780
        MOV CX, 08
SHR32:  SHR DX, 01
        RCR AX, 01
        LOOP SHR32
        PUSH DX
        PUSH AX
        MOV DX, SHRTEXT
        CALL PRTEXT
        CALL PRLONG

        MOV DX, SARTEXT
        CALL PRTEXT
        MOV AX, 0F000
        MOV CL, 04
        SAR AX, CL              ; the sign bit is copied in from the left
        CALL PRHEX
        CALL NEWLINE
        MOV DX, RORTEXT
        CALL PRTEXT
        MOV AX, 01234
        MOV CL, 04
        ROR AX, CL
        CALL PRHEX
        CALL NEWLINE

        MOV AX, 04C00
        INT 021

; Prints the "$"-terminated text at DX.
PRTEXT: MOV AH, 09
        INT 021
        RET

NEWLINE: MOV DL, 0A
        MOV AH, 02
        INT 021
        RET

; Prints the 32-bit number that the caller pushed (high word first), and a line feed. RET_ 04
; returns and drops the two words.
PRLONG: MOV BP, SP
        MOV AX, [BP+04]         ; the high word
        CALL PRHEX
        MOV AX, [BP+02]         ; the low word
        CALL PRHEX
        CALL NEWLINE
        RET_ 04

; Prints AX as four hexadecimal digits. Changes AX, CX and DX.
PRHEX:  MOV CX, 04
HEXDIG: PUSH CX
        MOV CL, 04
        ROL AX, CL              ; the top digit comes round to the bottom
        POP CX
        PUSH AX
        AND AL, 0F
        ADD AL, 030
        CMP AL, 039
        JBE HEXOUT
        ADD AL, 07              ; "A" to "F" follow "9" after seven other characters
HEXOUT: MOV DL, AL
        MOV AH, 02
        INT 021
        POP AX
        LOOP HEXDIG
        RET

DB DIGITS "123456789"
DW WORDS 0F000
DW W1 0E000
DW W2 0D000
DW W3 0C000
DW W4 0B000
DW W5 0A000
DB CRCTEXT "crc16 $"
DB SUMTEXT "sum $"
DB SUBTEXT "sub $"
DB SHLTEXT "shl $"
DB SHRTEXT "shr $"
DB SARTEXT "sar $"
DB RORTEXT "ror $"
