; fileop.asm - one file operation, named by the command tail: "O PATH" opens PATH for reading
; and prints its first bytes ("A PATH" the same with AL=82h: read and write, not inherited),
; "C PATH" creates PATH and writes "new" into it, "D PATH" deletes PATH. Prints "ok" after it; a failure ends the program with the DOS error code as exit code.

        MOV BL, [080]
        MOV BH, 00
        MOV BYTE PTR [BX+081], 00       ; the path ends where the tail does
        MOV AL, [082]
        MOV DX, 084
        CMP AL, 04F                     ; "O"
        JE OPEN
        CMP AL, 043                     ; "C"
        JE CREATE
        CMP AL, 041                     ; "A"
        JE OPENRW
        MOV AH, 041
        INT 021
        JMP RESULT
OPENRW: MOV AX, 03D82
        JMP OPENIT
OPEN:   MOV AX, 03D00
OPENIT: INT 021
        JC FAILED
        MOV BX, AX
        MOV AH, 03F
        MOV CX, 010
        MOV DX, BUF
        INT 021
        JC FAILED
        MOV CX, AX
        MOV AH, 040
        MOV BX, 01
        MOV DX, BUF
        INT 021
        JMP DONE
CREATE: MOV AH, 03C
        MOV CX, 00
        INT 021
        JC FAILED
        MOV BX, AX
        MOV AH, 040
        MOV CX, 03
        MOV DX, NEW
        INT 021
        MOV AH, 03E
        INT 021
        JMP DONE
RESULT: JC FAILED
DONE:   MOV DX, TOK
        MOV AH, 09
        INT 021
        MOV AX, 04C00
        INT 021
FAILED: MOV AH, 04C
        INT 021

DB NEW "new"
DB TOK "ok$"
BUF:
DB DUP 010
