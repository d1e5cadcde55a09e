; vim: ft=korven
; sort.asm - sorts a table of ten words into ascending order with a bubble sort and prints it,
; then prints how many exchanges the sort made (the number of pairs that were out of order).
;
; The table lies after the code and is reached through [BX+SI]: BX holds its address, SI the
; offset of the pair being compared. A pass that exchanges nothing ends the sort.

        MOV DX, TITLE
        MOV AH, 09
        INT 021
OUTER:  XOR BP, BP              ; exchanges in this pass
        MOV BX, TABLE
        XOR SI, SI
        MOV CX, 09              ; ten words make nine pairs
INNER:  MOV AX, [BX+SI]
        MOV DX, [BX+SI+02]
        CMP AX, DX
        JBE INORDER             ; unsigned: 50000 is the largest
        MOV [BX+SI], DX
        MOV [BX+SI+02], AX
        INC BP
        INC WORD PTR [SWAPS]
INORDER: ADD SI, 02
        LOOP INNER
        OR BP, BP
        JNZ OUTER

        MOV SI, TABLE
        MOV CX, 0A
SHOW:   LODSW                   ; AX = [SI], SI + 2
        PUSH CX
        PUSH SI
        CALL PRNUM
        MOV DL, 020             ; a blank after each number but the last
        POP SI
        POP CX
        CMP CX, 01
        JE LAST
        MOV AH, 02
        INT 021
LAST:   LOOP SHOW

        MOV DX, COUNTED
        MOV AH, 09
        INT 021
        MOV AX, [SWAPS]
        CALL PRNUM
        MOV DL, 0A
        MOV AH, 02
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

DB TITLE "sorted: $"
DB COUNTED 0A
DB COUNTEDTEXT "exchanges: $"
DW SWAPS 00

; Ten words, one DW each; every DW needs a name of its own.
TABLE:
DW T0 01F4                      ; 500
DW T1 03
DW T2 0C350                     ; 50000
DW T3 02A                       ; 42
DW T4 00
DW T5 01388                     ; 5000
DW T6 07
DW T7 03E8                      ; 1000
DW T8 02A                       ; 42
DW T9 0100                      ; 256
