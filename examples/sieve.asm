; vim: ft=korven
; sieve.asm - the sieve of Eratosthenes on a DB DUP buffer: prints the primes below 100 on one
; line, then how many there are.
;
; MARKS holds one byte per number, 1 while the number may still be prime. For every p whose
; square is below 100 and that is still marked, the multiples from p*p on are struck out.
; MARKS is defined after the code, so [BX+MARKS] is a forward reference; it always takes a
; two-byte displacement, and its address is the same in every pass.

        MOV DI, MARKS
        MOV CX, 064             ; 100 bytes
        MOV AL, 01
        CLD
        REP STOSB
        MOV BYTE PTR [MARKS], 00        ; 0 and 1 are not prime
        MOV BYTE PTR [MARKS+01], 00

        MOV BX, 02
NEXTP:  MOV AX, BX
        MUL BX                  ; AX = p * p
        CMP AX, 064
        JAE SIFTED
        CMP BYTE PTR [BX+MARKS], 00
        JE SKIP
        MOV DI, AX
STRIKE: MOV BYTE PTR [DI+MARKS], 00
        ADD DI, BX
        CMP DI, 064
        JB STRIKE
SKIP:   INC BX
        JMP NEXTP

SIFTED: XOR BX, BX              ; the number looked at
        XOR BP, BP              ; primes printed
LOOK:   CMP BYTE PTR [BX+MARKS], 01
        JNE NOTPRIME
        OR BP, BP
        JZ FIRST
        MOV DL, 020             ; a blank between two numbers
        MOV AH, 02
        INT 021
FIRST:  INC BP
        MOV AX, BX
        PUSH BX
        CALL PRNUM
        POP BX
NOTPRIME: INC BX
        CMP BX, 064
        JB LOOK

        MOV DL, 0A
        MOV AH, 02
        INT 021
        MOV AX, BP
        CALL PRNUM
        MOV DX, TAIL
        MOV AH, 09
        INT 021
        MOV AX, 04C00
        INT 021

; Prints AX in decimal. Changes AX, BX, CX and DX.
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
        RET

DB TAIL " primes below 100"
DB TAILLF 0A
DB TAILEND "$"
MARKS:
DB DUP 064
