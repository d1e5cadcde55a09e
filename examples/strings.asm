; vim: ft=korven
; strings.asm - string handling: copies a text to a buffer in upper case (LODSB, STOSB, LOOP),
; compares the copy with the expected text (REPE CMPSB), counts a letter in it (REPNE SCASB),
; reverses it in place through [SI] and [DI], and prints each result with INT 21h function 40h.
;
; The length of the text is not written anywhere: it is the address of the byte after the text
; minus the address of the text, worked out when the program runs.

        CLD
        MOV SI, SRC
        MOV DI, BUF
        MOV CX, SRCEND
        SUB CX, SI              ; the length of the text
        MOV [LEN], CX
RAISE:  LODSB
        CMP AL, 061             ; "a"
        JB KEEP
        CMP AL, 07A             ; "z"
        JA KEEP
        SUB AL, 020             ; lower case to upper case
KEEP:   STOSB
        LOOP RAISE
        CALL SHOWBUF

        MOV SI, BUF             ; DS:SI against ES:DI, byte by byte, while they agree
        MOV DI, UPPER
        MOV CX, [LEN]
        REPE CMPSB
        MOV DX, SAME
        JE VERDICT
        MOV DX, DIFFER
VERDICT: MOV AH, 09
        INT 021

        MOV DI, BUF             ; count the letter O: each REPNE SCASB stops after one
        MOV CX, [LEN]
        MOV AL, 04F             ; "O"
        XOR BX, BX
FIND:   REPNE SCASB
        JNE COUNTED             ; ran off the end without a match
        INC BX
        JCXZ COUNTED
        JMP FIND
COUNTED: MOV DL, BL
        ADD DL, 030
        MOV AH, 02
        INT 021
        MOV DX, TIMES
        MOV AH, 09
        INT 021

        MOV SI, BUF             ; reverse: exchange the outer bytes, move both ends inward
        MOV DI, SI
        ADD DI, [LEN]
        DEC DI
TURN:   CMP SI, DI
        JAE TURNED
        MOV AL, [SI]
        MOV AH, [DI]
        MOV [SI], AH
        MOV [DI], AL
        INC SI
        DEC DI
        JMP TURN
TURNED: CALL SHOWBUF
        MOV AX, 04C00
        INT 021

; Writes the buffer and a line feed to standard output (handle 1).
SHOWBUF: MOV AH, 040
        MOV BX, 01
        MOV CX, [LEN]
        MOV DX, BUF
        INT 021
        MOV AH, 02
        MOV DL, 0A
        INT 021
        RET

DB SRC "The quick brown fox"
DB SRCEND 00
DB UPPER "THE QUICK BROWN FOX"
DB SAME "equal"
DB SAMELF 0A
DB SAMEEND "$"
DB DIFFER "different"
DB DIFFERLF 0A
DB DIFFEREND "$"
DB TIMES " times O"
DB TIMESLF 0A
DB TIMESEND "$"
DW LEN 00
BUF:
DB DUP 020
