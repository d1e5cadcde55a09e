; examples/hello.com written out with an independent assembler. MOV with an immediate is spelled
; in bytes because KORVEN always uses the C6/C7 group form, which NASM never picks itself.
; Rebuild with: nasm -f bin -o examples/hello.com tests/cli/hello_reference.nasm
bits 16
org 0x100
        db 0xC7, 0xC2           ; MOV DX, MSG
        dw msg
        db 0xC6, 0xC4, 0x09     ; MOV AH, 09
        int 0x21
        db 0xC7, 0xC0           ; MOV AX, 04C00
        dw 0x4C00
        int 0x21
msg:    db "Hello, world!"
        db 0x0A
        db "$"
