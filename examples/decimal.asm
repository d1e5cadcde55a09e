; vim: ft=korven
; decimal.asm - prints numbers in decimal, one a line: a few constants, the sum 1 + 2 + ... + 100
; added up with LOOP, a product from MUL, and signed numbers (two's complement words, a negative
; quotient and remainder from IDIV).
;
; PRNUM divides by ten until nothing is left, pushing each remainder, so the digits come off the
; stack most significant first. PRSIGNED prints a minus sign and negates first when bit 15 is set.

        MOV AX, 00
        CALL PRNUM
        MOV AX, 07
        CALL PRNUM
        MOV AX, 0A              ; ten: numbers are hexadecimal
        CALL PRNUM
        MOV AX, 0FF
        CALL PRNUM
        MOV AX, 03E8
        CALL PRNUM
        MOV AX, 0FFFF           ; the largest word
        CALL PRNUM

        MOV CX, 064             ; 100 down to 1
        XOR AX, AX
ADDUP:  ADD AX, CX
        LOOP ADDUP
        CALL PRNUM              ; 5050

        MOV AX, 012C            ; 300
        MOV BX, 0C8             ; 200
        MUL BX                  ; DX:AX = 60000, which still fits a word
        CALL PRNUM

        MOV AX, 0FFFF           ; -1 as a signed word
        CALL PRSIGNED
        MOV AX, 08000           ; the most negative word
        CALL PRSIGNED
        MOV AX, 0FC18           ; -1000
        CWD                     ; sign-extend into DX:AX
        MOV BX, 07
        IDIV BX                 ; rounds toward zero: quotient -142, remainder -6
        PUSH DX
        CALL PRSIGNED
        POP AX
        CALL PRSIGNED

        MOV AX, 04C00
        INT 021

; Prints AX as a signed number, then a line feed.
PRSIGNED: TEST AX, AX
        JNS PRNUM
        PUSH AX
        MOV DL, 02D             ; "-"
        MOV AH, 02
        INT 021
        POP AX
        NEG AX                  ; 8000h stays 8000h, which PRNUM prints as 32768

; Prints AX as an unsigned number, then a line feed. Changes AX, BX, CX and DX.
PRNUM:  MOV BX, 0A
        XOR CX, CX              ; digits pushed so far
PRDIV:  XOR DX, DX
        DIV BX                  ; AX = DX:AX / 10, DX = the digit
        PUSH DX
        INC CX
        OR AX, AX
        JNZ PRDIV
PROUT:  POP DX
        ADD DL, 030             ; the digit's character
        MOV AH, 02
        INT 021
        LOOP PROUT
        MOV DL, 0A
        MOV AH, 02
        INT 021
        RET
