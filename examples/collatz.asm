; vim: ft=korven
; collatz.asm - follows the Collatz rule (halve an even number, take 3n + 1 of an odd one) from
; 7 and from 27 down to 1. For each it prints the number of steps and the largest value met;
; then it ends with the step count of 27 as its exit code (INT 21h function 4Ch, AL).
;
; STEPS takes its start value on the stack, reads it through BP and drops it on return with
; RET_ 02: the form of RET with an operand is written with the underscore.

        MOV AX, 07
        CALL REPORT
        MOV AX, 01B             ; 27
        CALL REPORT
        MOV AH, 04C             ; AL still holds the step count of 27
        INT 021

; Prints "N: S steps, peak P" for the start value in AX, and returns S in AX.
REPORT: PUSH AX
        CALL PRNUM
        MOV DX, COLON
        MOV AH, 09
        INT 021
        POP AX
        PUSH AX                 ; the argument of STEPS
        CALL STEPS
        PUSH AX
        PUSH DX
        CALL PRNUM
        MOV DX, STEPTEXT
        MOV AH, 09
        INT 021
        POP AX                  ; the peak
        CALL PRNUM
        MOV DL, 0A
        MOV AH, 02
        INT 021
        POP AX                  ; the step count
        RET

; The step count in AX and the peak in DX for the start value on the stack.
STEPS:  PUSH BP
        MOV BP, SP
        MOV AX, [BP+04]         ; above the saved BP and the return address
        MOV DX, AX              ; the peak so far
        XOR CX, CX              ; steps so far
STEP:   CMP AX, 01
        JE REACHED
        INC CX
        TEST AX, 01
        JZ EVEN
        MOV BX, AX              ; 3n + 1 = n + 2n + 1
        SHL AX, 01
        ADD AX, BX
        INC AX
        CMP AX, DX
        JBE STEP
        MOV DX, AX
        JMP STEP
EVEN:   SHR AX, 01
        JMP STEP
REACHED: MOV AX, CX
        POP BP
        RET_ 02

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

DB COLON ": $"
DB STEPTEXT " steps, peak $"
