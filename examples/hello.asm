; vim: ft=korven
; hello.asm - the first program: prints "Hello, world!" and a line feed, then ends with exit code 0.
;
; INT 21h function 09h prints the text at DS:DX up to the first "$". A .COM program starts with
; DS already set to its own segment, so DX only needs the address of the text. Every number in
; the source is hexadecimal and starts with the digit 0: 09 is nine, 021 is 21h.

        MOV DX, MSG             ; a name without brackets is its address
        MOV AH, 09              ; DOS: print the text at DS:DX up to "$"
        INT 021
        MOV AX, 04C00           ; DOS: end the program, exit code in AL
        INT 021

; One value per DB: the text, then a line feed, then the "$" that ends it.
DB MSG "Hello, world!"
DB MSGLF 0A
DB MSGEND "$"
