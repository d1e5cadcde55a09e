; vim: ft=korven
; segments.asm - moves between segment registers and general registers. Checks that a .COM
; program starts with CS, DS, ES and SS all equal; copies a text into the segment 64 KiB above
; its own (ES:DI from LES) and changes its first letter there through an ES: prefix; prints it
; from that segment (DS:DX from LDS); prints how far apart the two segments are; and finally
; jumps with a far return (RETF) to an address it pushed itself.

        MOV AX, CS
        MOV BX, DS
        CMP AX, BX
        JNE APART
        MOV BX, ES
        CMP AX, BX
        JNE APART
        MOV BX, SS
        CMP AX, BX
        JE TOGETHER
APART:  MOV DX, UNEQUAL
        MOV AH, 09
        INT 021
        MOV AX, 04C01
        INT 021
TOGETHER: MOV DX, EQUAL
        MOV AH, 09
        INT 021

        MOV AX, CS
        ADD AX, 01000           ; 1000h paragraphs are 64 KiB
        MOV [FARSEG], AX
        MOV WORD PTR [FAROFF], 00
        LES DI, [FAROFF]        ; ES:DI = the far segment, offset 0
        MOV SI, TEXT
        MOV CX, TEXTEND
        SUB CX, SI
        CLD
        REP MOVSB
        XOR BX, BX
        ES:                     ; the next instruction addresses ES, not DS
        MOV BYTE PTR [BX], 066  ; "F" becomes "f" in the copy only

        PUSH DS
        LDS DX, [FAROFF]        ; DS:DX = the copy
        MOV AH, 09
        INT 021
        POP DS

        MOV DX, APARTTEXT
        MOV AH, 09
        INT 021
        MOV AX, ES
        MOV BX, CS
        SUB AX, BX
        CALL PRHEX
        MOV DL, 0A
        MOV AH, 02
        INT 021

        MOV AX, DS              ; back home: ES from DS through a general register
        MOV ES, AX
        PUSH CS                 ; a far return pops the offset, then the segment
        MOV AX, LANDED
        PUSH AX
        RETF
        MOV AX, 04C02           ; not reached
        INT 021
LANDED: MOV DX, FARTEXT
        MOV AH, 09
        INT 021
        MOV AX, 04C00
        INT 021

; Prints AX as four hexadecimal digits. Changes AX, CX and DX.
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

DB EQUAL "CS = DS = ES = SS"
DB EQUALLF 0A
DB EQUALEND "$"
DB UNEQUAL "the segment registers differ"
DB UNEQUALLF 0A
DB UNEQUALEND "$"
DB TEXT "Far away text"
DB TEXTLF 0A
DB TEXTDOLLAR "$"
DB TEXTEND 00
DB APARTTEXT "segments apart: $"
DB FARTEXT "far return taken"
DB FARTEXTLF 0A
DB FARTEXTEND "$"
DW FAROFF 00
DW FARSEG 00
