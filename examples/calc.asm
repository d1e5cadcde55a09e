; vim: ft=korven
; calc.asm - a small calculator driven by a table of handlers, then a few less common
; instructions. Each job names an operation and two operands; the operation number picks a
; handler from HANDLERS, which CALL [BX+HANDLERS] runs, and the result is printed as a signed
; number after the operation's name. Then: a packed BCD count from 0999 to 1000 (DAA with ADC),
; AAM and AAD, the carry flag through LAHF, CMC, PUSHF and POPF, and CBW.
;
; DW cannot hold the address of a label (it would store the label's first letter), so the
; program fills its handler table itself.

        MOV WORD PTR [HANDLERS], DOADD
        MOV WORD PTR [HANDLERS+02], DOSUB
        MOV WORD PTR [HANDLERS+04], DOMUL
        MOV WORD PTR [HANDLERS+06], DODIV
        MOV WORD PTR [HANDLERS+08], DOAND
        MOV WORD PTR [HANDLERS+0A], DOXOR
        MOV WORD PTR [HANDLERS+0C], DONOT
        MOV SI, JOBS
        MOV CX, 07
NEXTJOB: LODSW                  ; the operation
        MOV BX, AX
        SAL BX, 01              ; two bytes for each handler
        LODSW
        MOV DX, AX
        LODSW
        XCHG AX, DX             ; AX = the first operand, DX = the second
        PUSH CX
        PUSH SI
        PUSH BX
        CALL [BX+HANDLERS]
        POP BX
        PUSH AX
        SHL BX, 01
        SHL BX, 01              ; eight bytes for each name
        LEA DX, [BX+OPNAMES]
        MOV AH, 09
        INT 021
        POP AX
        CALL PRSIGNED
        POP SI
        POP CX
        LOOP NEXTJOB

        MOV DX, BCDTEXT         ; 0999 + 1 in packed BCD, one byte at a time
        MOV AH, 09
        INT 021
        MOV AX, 0999
        ADD AL, 01
        DAA                     ; AL = 00, carry into the next pair of digits
        XCHG AL, AH
        ADC AL, 00
        DAA                     ; AL = 10
        XCHG AL, AH
        MOV DI, PRHEX
        CALL DI                 ; AX = 1000h, which reads 1000 in BCD
        CALL NEWLINE

        MOV DX, AAMTEXT
        MOV AH, 09
        INT 021
        MOV AL, 03F             ; 63
        AAM                     ; AH = 6, AL = 3
        ADD AX, 03030
        MOV BX, AX
        MOV DL, BH
        MOV AH, 02
        INT 021
        MOV DL, BL
        INT 021
        CALL NEWLINE
        MOV DX, AADTEXT
        MOV AH, 09
        INT 021
        MOV AX, 0507            ; the digits 5 and 7
        AAD                     ; AX = 57
        CALL PRSIGNED

        MOV DX, CARRYTEXT
        MOV AH, 09
        INT 021
        STC
        LAHF                    ; the carry flag is bit 0 of AH
        MOV BL, AH
        CMC
        LAHF
        MOV BH, AH
        STC
        PUSHF
        CLC
        POPF                    ; the carry flag is back
        SBB CX, CX              ; CX = 0 - carry
        NEG CX
        AND BX, 0101
        MOV DL, BL
        ADD DL, 030
        MOV AH, 02
        INT 021
        MOV DL, BH
        ADD DL, 030
        INT 021
        MOV DL, CL
        ADD DL, 030
        INT 021
        CALL NEWLINE

        MOV DX, CBWTEXT
        MOV AH, 09
        INT 021
        MOV AL, 0F9
        CBW                     ; AX = FFF9h, -7
        CALL PRSIGNED
        MOV BX, FINISH
        JMP BX

DOADD:  ADD AX, DX
        RET
DOSUB:  SUB AX, DX
        RET
DOMUL:  IMUL DX                 ; DX:AX = AX * DX, signed
        RET
DODIV:  MOV BX, DX
        CWD
        IDIV BX
        RET
DOAND:  AND AX, DX
        RET
DOXOR:  XOR AX, DX
        RET
DONOT:  NOT AX
        RET

NEWLINE: MOV DL, 0A
        MOV AH, 02
        INT 021
        RET

; Prints AX as a signed decimal number and a line feed.
PRSIGNED: TEST AX, AX
        JNS PRNUM
        PUSH AX
        MOV DL, 02D
        MOV AH, 02
        INT 021
        POP AX
        NEG AX
PRNUM:  MOV BX, 0A
        XOR CX, CX
PRDIV:  XOR DX, DX
        DIV BX
        PUSH DX
        INC CX
        OR AX, AX
        JNZ PRDIV
PROUT:  POP DX
        ADD DL, 030
        MOV AH, 02
        INT 021
        LOOP PROUT
        JMP NEWLINE

; Prints AX as four hexadecimal digits.
PRHEX:  MOV CX, 04
HEXDIG: PUSH CX
        MOV CL, 04
        ROL AX, CL
        POP CX
        PUSH AX
        AND AL, 0F
        ADD AL, 030
        CMP AL, 039
        JBE HEXOUT
        ADD AL, 07
HEXOUT: MOV DL, AL
        MOV AH, 02
        INT 021
        POP AX
        LOOP HEXDIG
        RET

FINISH: MOV AX, 04C00
        INT 021

; The jobs: operation, first operand, second operand.
JOBS:
DW J0 00
DW J0A 064                      ; 100 + 42
DW J0B 02A
DW J1 01
DW J1A 02A                      ; 42 - 100
DW J1B 064
DW J2 02
DW J2A 0FFF9                    ; -7 * 6
DW J2B 06
DW J3 03
DW J3A 0FF9C                    ; -100 / 7
DW J3B 07
DW J4 04
DW J4A 0F0F                     ; 0F0F AND 03C3
DW J4B 03C3
DW J5 05
DW J5A 0FFFF                    ; FFFF XOR 1234
DW J5B 01234
DW J6 06
DW J6A 00                       ; NOT 0
DW J6B 00

OPNAMES:
DB OP0 "add $"
DB DUP 03
DB OP1 "sub $"
DB DUP 03
DB OP2 "mul $"
DB DUP 03
DB OP3 "div $"
DB DUP 03
DB OP4 "and $"
DB DUP 03
DB OP5 "xor $"
DB DUP 03
DB OP6 "not $"
DB DUP 03
DB BCDTEXT "bcd $"
DB AAMTEXT "aam $"
DB AADTEXT "aad $"
DB CARRYTEXT "carry $"
DB CBWTEXT "cbw $"
HANDLERS:
DW DUP 07
