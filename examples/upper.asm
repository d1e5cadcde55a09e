; vim: ft=korven
; upper.asm - reads the keyboard (standard input). Asks "Continue? " and reads the answer with
; INT 21h function 01h, which echoes it; anything but "y" ends the program with exit code 1.
; After a "y" it copies the rest of the input to the screen with every lower-case letter raised
; to upper case, reading with function 08h (no echo), until the end of the input, which DOS
; reports as the character 1Ah. Last it prints how many letters it raised.

        MOV DX, PROMPT
        MOV AH, 09
        INT 021
        MOV AH, 01              ; read a key and echo it
        INT 021
        CMP AL, 079             ; "y"
        JE GOON
        MOV DX, STOPPED
        MOV AH, 09
        INT 021
        MOV AX, 04C01
        INT 021

GOON:   XOR SI, SI              ; letters raised
NEXTKEY: MOV AH, 08             ; read a key, no echo
        INT 021
        CMP AL, 01A             ; the end of the input
        JE FINISHED
        CMP AL, 061
        JB PUTKEY
        CMP AL, 07A
        JA PUTKEY
        AND AL, 0DF             ; clear the bit that makes a letter lower case
        INC SI
PUTKEY: MOV DL, AL
        MOV AH, 02
        INT 021
        JMP NEXTKEY

FINISHED: MOV AX, SI
        CALL PRNUM
        MOV DX, RAISED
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

DB PROMPT "Continue? $"
DB STOPPED 0A
DB STOPPEDTEXT "stopped"
DB STOPPEDLF 0A
DB STOPPEDEND "$"
DB RAISED " letters raised"
DB RAISEDLF 0A
DB RAISEDEND "$"
