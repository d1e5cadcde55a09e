; vim: ft=korven
; table.asm - tables placed after the code and read through [BX+TABLE]. Prints the year 1986
; digit by digit as words (a table of names six bytes apart, each entry found with LEA), the sum
; of the squares 0 to 9 read from a table of words, and the year in hexadecimal with each digit
; translated by XLAT.
;
; Every table is defined further down than the code that reads it. Such a forward reference in
; brackets always takes a two-byte displacement, so the code has the same length in every pass.

        MOV AX, 07C2            ; 1986
        MOV BX, 0A
        XOR CX, CX
SPLIT:  XOR DX, DX
        DIV BX
        PUSH DX                 ; the digits, last one first
        INC CX
        OR AX, AX
        JNZ SPLIT
        XOR BP, BP              ; words printed
SAY:    POP AX
        MOV BL, 06
        MUL BL                  ; AX = digit * 6, the entry's offset
        MOV BX, AX
        OR BP, BP
        JZ FIRSTWORD
        MOV DL, 020
        MOV AH, 02
        INT 021
FIRSTWORD: INC BP
        LEA DX, [BX+NAMES]
        MOV AH, 09
        INT 021
        LOOP SAY
        MOV DL, 0A
        MOV AH, 02
        INT 021

        XOR AX, AX
        XOR BX, BX
        MOV CX, 0A
ADDSQ:  ADD AX, [BX+SQUARES]
        ADD BX, 02
        LOOP ADDSQ
        PUSH AX
        MOV DX, SQTEXT
        MOV AH, 09
        INT 021
        POP AX
        CALL PRNUM

        MOV DX, HEXTEXT
        MOV AH, 09
        INT 021
        MOV DX, 07C2
        MOV CX, 04
NIBBLE: PUSH CX
        MOV CL, 04
        ROL DX, CL
        POP CX
        MOV AL, DL
        AND AL, 0F
        MOV BX, HEXDIGITS
        XLAT                    ; AL = [BX+AL]
        PUSH DX
        MOV DL, AL
        MOV AH, 02
        INT 021
        POP DX
        LOOP NIBBLE
        MOV DL, 0A
        MOV AH, 02
        INT 021
        MOV AX, 04C00
        INT 021

; Prints AX in decimal and a line feed. Changes AX, BX, CX and DX.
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
        MOV DL, 0A
        MOV AH, 02
        INT 021
        RET

DB SQTEXT "sum of squares $"
DB HEXTEXT "hex $"
DB HEXDIGITS "0123456789ABCDEF"

; The names of the digits, each padded to six bytes with DUP.
NAMES:
DB N0 "zero$"
DB DUP 01
DB N1 "one$"
DB DUP 02
DB N2 "two$"
DB DUP 02
DB N3 "three$"
DB N4 "four$"
DB DUP 01
DB N5 "five$"
DB DUP 01
DB N6 "six$"
DB DUP 02
DB N7 "seven$"
DB N8 "eight$"
DB N9 "nine$"
DB DUP 01

SQUARES:
DW S0 00
DW S1 01
DW S2 04
DW S3 09
DW S4 010
DW S5 019
DW S6 024
DW S7 031
DW S8 040
DW S9 051
