; services.asm (NASM) - prints what the DOS and BIOS services beyond the probe's give: the
; transfer area, find first and next, name parsing, directories, renames, new and temporary
; files, file times, the allocation strategy, devices, the video BIOS with the screens read back
; from memory, the clock. Run in a directory that holds T\A.TXT ("hello"), T\b.dat ("abc",
; lower case on the host) and the directory T\SUB. With the argument K it reads the keys "k",
; CR, LF through INT 16h (DOSBox's INT 16h reads no redirected input, so that part is left out
; there).
        bits 16
        cpu 8086
        org 100h

%macro say 1+
        jmp %%over
%%text: db %1, '$'
%%over: push ax
        push dx
        pushf
        mov dx, %%text
        mov ah, 09h
        int 21h
        popf
        pop dx
        pop ax
%endmacro

start:  mov al, [82h]
        mov [mode], al
        mov dx, tdir
        mov ah, 3Bh
        int 21h
        call result
        call nl

; 1Ah, 2Fh: the transfer area.
        say "1Ah 2Fh: "
        mov dx, dta
        mov ah, 1Ah
        int 21h
        mov ah, 2Fh
        int 21h
        mov ax, es
        mov cx, cs
        cmp ax, cx
        call yesno
        cmp bx, dta
        call yesno
        push cs
        pop es
        call nl

; 4Eh, 4Fh: one match, then no more; counts of several.
        say "4Eh A.*: "
        mov dx, pa
        xor cx, cx
        mov ah, 4Eh
        int 21h
        call result
        call found
        mov ah, 4Fh
        int 21h
        call result
        call nl
        say "4Eh B.DAT SUB(10h) *.TXT *.* *.*(10h) NONE.*: "
        mov dx, pb
        xor cx, cx
        mov ah, 4Eh
        int 21h
        call result
        call found
        mov dx, psub
        mov cx, 10h
        mov ah, 4Eh
        int 21h
        call result
        call found
        mov dx, ptxt
        xor cx, cx
        call count
        mov dx, pall
        xor cx, cx
        call count
        mov dx, pall
        mov cx, 10h
        call count
        mov dx, pnone
        xor cx, cx
        mov ah, 4Eh
        int 21h
        call result
        call nl

; 29h: names into an FCB.
        say "29h: "
        mov si, n1
        mov di, fcb
        mov ax, 2901h
        int 21h
        call prb
        mov ax, si
        sub ax, n1
        call prb
        call prfcb
        mov si, n2
        mov di, fcb
        mov ax, 2900h
        int 21h
        call prb
        call prfcb
        mov si, n3
        mov di, fcb
        mov ax, 2901h
        int 21h
        call prb
        call nl

; 33h: the Ctrl-Break check and the boot drive.
        say "33h 3305h: "
        mov ax, 3300h
        int 21h
        mov al, dl
        call prb
        mov ax, 3305h
        int 21h
        mov al, dl
        call prb
        call nl

; 39h, 3Bh, 47h, 3Ah: directories.
        say "39h 39h 3Bh 47h 3Bh 3Ah 3Ah: "
        mov dx, dnew
        mov ah, 39h
        int 21h
        call result
        mov dx, dnew
        mov ah, 39h
        int 21h
        call result
        mov dx, dnew
        mov ah, 3Bh
        int 21h
        call result
        mov si, buf
        xor dl, dl
        mov ah, 47h
        int 21h
        call result
        mov dx, buf
        call prz
        mov dx, dup
        mov ah, 3Bh
        int 21h
        call result
        mov dx, dnew
        mov ah, 3Ah
        int 21h
        call result
        mov dx, dnew
        mov ah, 3Ah
        int 21h
        call result
        call nl

; 5Bh, 56h, 5Ah: new files, renames, a temporary file.
        say "5Bh 5Bh 56h 3Dh 56h 5Ah: "
        mov dx, fnew
        xor cx, cx
        mov ah, 5Bh
        int 21h
        call result
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov dx, fnew
        xor cx, cx
        mov ah, 5Bh
        int 21h
        call result
        mov dx, fnew
        mov di, fren
        mov ah, 56h
        int 21h
        call result
        mov dx, fren
        mov ax, 3D00h
        int 21h
        call result
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov dx, fa
        mov di, fren
        mov ah, 56h
        int 21h
        call result
        mov dx, tmp
        xor cx, cx
        mov ah, 5Ah
        int 21h
        call result
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov dx, tmp             ; the name it made opens
        mov ax, 3D00h
        int 21h
        call result
        mov bx, ax
        mov ah, 3Eh
        int 21h
        mov dx, tmp
        mov ah, 41h
        int 21h
        mov dx, fren
        mov ah, 41h
        int 21h
        call nl

; 57h: a file's date and time, set and read back.
        say "5701h 5700h: "
        mov dx, fa
        mov ax, 3D02h
        int 21h
        mov bx, ax
        mov cx, 6478h           ; 12:35:48
        mov dx, 2A43h           ; 2001-02-03
        mov ax, 5701h
        int 21h
        call result
        mov ax, 5700h
        int 21h
        call result
        mov ax, cx
        call prw
        mov ax, dx
        call prw
        mov ah, 3Eh
        int 21h
        call nl

; The host file b.dat is found by its DOS name each time, and a second create of OUT.TXT
; meets the first one.
        say "3Dh B.DAT twice, 3Ch OUT.TXT twice, one OUT.*: "
        mov dx, pb
        call openclose
        mov dx, pb
        call openclose
        mov dx, fout
        call makeclose
        mov dx, fout
        call makeclose
        mov dx, pout
        xor cx, cx
        call count
        mov dx, fout
        mov ah, 41h
        int 21h
        call nl

; 6Ch: open, create, and a file that is not there; then 59h's code of that error.
        say "6Ch 6Ch 6Ch 59h: "
        mov si, fa
        xor bx, bx
        xor cx, cx
        mov dx, 1
        mov ax, 6C00h
        int 21h
        call result
        push ax
        mov ax, cx
        call prw
        pop bx
        mov ah, 3Eh
        int 21h
        mov si, f6c
        mov bx, 2
        xor cx, cx
        mov dx, 10h
        mov ax, 6C00h
        int 21h
        call result
        push ax
        mov ax, cx
        call prw
        pop bx
        mov ah, 3Eh
        int 21h
        mov dx, f6c
        mov ah, 41h
        int 21h
        mov si, fno
        xor bx, bx
        xor cx, cx
        mov dx, 1
        mov ax, 6C00h
        int 21h
        call result
        mov ah, 59h
        xor bx, bx
        int 21h
        call prw
        call nl

; 45h, 46h: handles that share standard output.
        say "45h 40h 46h 40h 3Eh 3Eh: "
        mov bx, 1
        mov ah, 45h
        int 21h
        call result
        call prw
        mov bx, ax
        mov dx, letters
        mov cx, 1
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
        mov bx, 1
        mov cx, 7
        mov ah, 46h
        int 21h
        call result
        mov bx, 7
        mov dx, letters + 1
        mov cx, 1
        mov ah, 40h
        int 21h
        mov ah, 3Eh
        int 21h
        call result
        mov bx, 7
        mov ah, 3Eh
        int 21h
        call result
        call nl

; 58h: the strategies; a block taken by last fit lies above one taken by first fit.
        say "5800h 5801h 5800h 48h 48h 5801h(5): "
        mov ah, 4Ah
        mov bx, 1000h
        int 21h
        mov ax, 5800h
        int 21h
        call result
        call prw
        mov ax, 5801h
        mov bx, 2
        int 21h
        call result
        mov ax, 5800h
        int 21h
        call prw
        mov ah, 48h
        mov bx, 10h
        int 21h
        call result
        mov [high], ax
        mov ax, 5801h
        xor bx, bx
        int 21h
        mov ah, 48h
        mov bx, 10h
        int 21h
        call result
        cmp ax, [high]
        call yesno_below
        mov ax, 5801h
        mov bx, 5
        int 21h
        call result
        call nl

; Devices: NUL opens in any directory with any extension; its device word; drive C: is fixed.
        say "3Dh SUB\NUL.X 4400h 4408h: "
        mov dx, pnul
        mov ax, 3D00h
        int 21h
        call result
        mov bx, ax
        mov ax, 4400h
        int 21h
        mov ax, dx
        call prw
        mov ah, 3Eh
        int 21h
        mov ax, 4408h
        mov bl, 3
        int 21h
        call result
        call prw
        call nl

; 36h: the space of drive C: and none for Q:.
        say "36h C: Q: "
        mov ah, 36h
        mov dl, 3
        int 21h
        cmp ax, 0FFFFh
        call yesno_not
        mov ax, cx
        call prw
        cmp bx, dx
        call yesno_below_eq
        mov ah, 36h
        mov dl, 17
        int 21h
        call prw
        call nl

; INT 10h: the text screen and mode 13h's, read back from memory. The teletype's "Hi" also
; reaches korven-run's standard output.
        say "10h: "
        mov ax, 0003h
        int 10h
        mov ax, 0E48h
        int 10h
        mov ax, 0E69h
        int 10h
        push ds
        mov ax, 0B800h
        mov ds, ax
        mov ax, [0]
        mov cx, [2]
        pop ds
        call prw
        mov ax, cx
        call prw
        mov ah, 03h
        mov bh, 0
        int 10h
        mov ax, dx
        call prw
        mov ah, 02h
        mov bh, 0
        mov dx, 0205h
        int 10h
        mov ax, 0958h
        mov bx, 001Eh
        mov cx, 3
        int 10h
        mov ah, 08h
        mov bh, 0
        int 10h
        call prw
        mov ax, 0601h
        mov bh, 07h
        xor cx, cx
        mov dx, 184Fh
        int 10h
        push ds
        mov ax, 0B800h
        mov ds, ax
        mov ax, [(1 * 80 + 7) * 2]
        mov cx, [(2 * 80 + 7) * 2]
        pop ds
        call prw
        mov ax, cx
        call prw
        mov ah, 0Fh
        int 10h
        call prw
        mov ax, 0013h
        int 10h
        mov ah, 0Fh
        int 10h
        call prw
        mov ax, 0C05h
        mov cx, 10
        mov dx, 20
        int 10h
        mov ah, 0Dh
        mov cx, 10
        mov dx, 20
        int 10h
        call prb
        push ds
        mov ax, 0A000h
        mov ds, ax
        mov al, [20 * 320 + 10]
        pop ds
        call prb
        mov ax, 0003h
        int 10h
        call nl

; INT 1Ah: the clock, and INT 29h, which writes to korven-run's standard output.
        say "1Ah 02h 04h, 29h: "
        mov ah, 02h
        int 1Ah
        mov ax, cx
        call prw
        mov al, dh
        call prb
        mov ah, 04h
        int 1Ah
        mov ax, cx
        call prw
        mov ax, dx
        call prw
        mov al, 'Z'
        int 29h
        call nl

        cmp byte [mode], 'K'
        jne finish
; INT 16h: the keys with their scan codes; CR LF is one Enter; at the end ZF, then ^Z.
        say "16h 01h 00h 00h 01h 00h 02h: "
        mov ah, 01h
        int 16h
        call zf
        call prw
        mov ah, 00h
        int 16h
        call prw
        mov ah, 00h
        int 16h
        call prw
        mov ah, 01h
        int 16h
        call zf
        mov ah, 00h
        int 16h
        call prw
        mov ah, 02h
        int 16h
        call prb
        say "1Ah 00h: "
        mov ah, 00h
        int 1Ah
        push dx
        mov ax, cx
        call prw
        pop ax
        call prw
        call nl

finish: mov ax, 4C00h
        int 21h

; Helpers. result: "ok " or "CF " and AX, from CF; the registers stay.
result: jc .bad
        say "ok "
        ret
.bad:   say "CF "
        call prw
        stc
        ret
yesno:  je .yes
        say "no "
        ret
.yes:   say "yes "
        ret
yesno_not:
        jne .yes
        say "no "
        ret
.yes:   say "yes "
        ret
yesno_below:
        jb .yes
        say "no "
        ret
.yes:   say "yes "
        ret
yesno_below_eq:
        jbe .yes
        say "no "
        ret
.yes:   say "yes "
        ret
zf:     jz .set
        say "NZ "
        ret
.set:   say "ZR "
        ret
; found: the name, attributes and size of the transfer area's entry.
found:  jc .none
        push ax
        mov dx, dta + 1Eh
        call prz
        mov al, [dta + 15h]
        call prb
        mov ax, [dta + 1Ah]
        call prw
        pop ax
.none:  ret
; count: the matches of the pattern at DX with attributes CX.
count:  push bx
        xor bx, bx
        mov ah, 4Eh
        int 21h
.next:  jc .done
        inc bx
        mov ah, 4Fh
        int 21h
        jmp .next
.done:  mov ax, bx
        call prb
        pop bx
        ret
openclose:
        mov ax, 3D00h
        int 21h
        call result
        jc .out
        mov bx, ax
        mov ah, 3Eh
        int 21h
.out:   ret
makeclose:
        xor cx, cx
        mov ah, 3Ch
        int 21h
        call result
        jc .out
        mov bx, ax
        mov ah, 3Eh
        int 21h
.out:   ret
; prfcb: the FCB's drive byte, then its 11 name characters.
prfcb:  mov al, [fcb]
        call prb
        mov cx, 11
        mov si, fcb + 1
.char:  mov dl, [si]
        mov ah, 02h
        int 21h
        inc si
        loop .char
        mov dl, ' '
        mov ah, 02h
        int 21h
        ret
; prz: the zero-ended string at DX, then a blank.
prz:    push si
        mov si, dx
.char:  mov dl, [si]
        test dl, dl
        jz .end
        mov ah, 02h
        int 21h
        inc si
        jmp .char
.end:   mov dl, ' '
        mov ah, 02h
        int 21h
        pop si
        ret
prw:    push ax
        mov al, ah
        call hex
        pop ax
        push ax
        call hex
        say " "
        pop ax
        ret
prb:    push ax
        call hex
        say " "
        pop ax
        ret
hex:    push ax
        push cx
        mov cl, 4
        mov ah, al
        shr al, cl
        call digit
        mov al, ah
        and al, 0Fh
        call digit
        pop cx
        pop ax
        ret
digit:  push ax
        push dx
        add al, '0'
        cmp al, '9'
        jbe .out
        add al, 7
.out:   mov dl, al
        mov ah, 02h
        int 21h
        pop dx
        pop ax
        ret
nl:     say 13, 10
        ret

tdir:   db "T", 0
pa:     db "A.*", 0
pb:     db "B.DAT", 0
psub:   db "SUB", 0
ptxt:   db "*.TXT", 0
pall:   db "*.*", 0
pnone:  db "NONE.*", 0
pout:   db "OUT.*", 0
pnul:   db "SUB\NUL.X", 0
n1:     db "  c:foo.bar rest", 0
n2:     db "*.c", 0
n3:     db ";x:abc", 0
dnew:   db "NEWDIR", 0
dup:    db "..", 0
fnew:   db "NEW.TXT", 0
fren:   db "REN.TXT", 0
fa:     db "A.TXT", 0
fout:   db "OUT.TXT", 0
f6c:    db "X6C.TXT", 0
fno:    db "NONE.TXT", 0
letters: db "DE"
tmp:    db "\T\", 0
        times 16 db 0
mode:   db 0
high:   dw 0
fcb:    times 37 db 0
dta:    times 128 db 0
buf:    times 80 db 0
