; trace.asm - adds 3, 2 and 1 in a loop: AX ends as 6, and BX takes it.
        MOV CX, 03
        XOR AX, AX
AGAIN:  ADD AX, CX
        LOOP AGAIN
        MOV BX, AX
        MOV AX, 04C00
        INT 021
