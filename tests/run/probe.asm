; probe.asm - prints what DOS gives a .COM program: the registers at entry, the bytes of the
; program segment prefix that DOS defines, and the results of the DOS functions, files included.
; Run with the arguments "FILE1.TXT *.X" and the input "AB", a carriage return, "cdef". Values
; that differ from one DOS to another (segments, vectors, the date) are printed as relations:
; "=CS" is yes when the value equals CS.

        MOV [VAX], AX
        MOV [VBX], BX
        MOV [VCX], CX
        MOV [VDX], DX
        MOV [VSI], SI
        MOV [VDI], DI
        MOV [VBP], BP
        MOV [VSP], SP
        PUSHF
        POP AX
        MOV [VFL], AX

; The registers: AX BX CX SI DI BP SP, DX, DS, ES and SS against CS, the word on the stack.
        MOV DX, TENTRY
        CALL PRS
        MOV AX, [VAX]
        CALL PRW
        MOV AX, [VBX]
        CALL PRW
        MOV AX, [VCX]
        CALL PRW
        MOV AX, [VSI]
        CALL PRW
        MOV AX, [VDI]
        CALL PRW
        MOV AX, [VBP]
        CALL PRW
        MOV AX, [VSP]
        CALL PRW
        MOV AX, [0FFFE]
        CALL PRW
        MOV AX, CS
        CMP AX, [VDX]
        CALL PRYN
        MOV BX, DS
        CMP AX, BX
        CALL PRYN
        MOV BX, ES
        CMP AX, BX
        CALL PRYN
        MOV BX, SS
        CMP AX, BX
        CALL PRYN
        CALL NL
        MOV DX, TFLAGS
        CALL PRS
        MOV AX, [VFL]
        CALL PRW
        CALL NL

; The prefix.
        MOV DX, TPSP0
        CALL PRS
        MOV SI, 00
        MOV CX, 04
        CALL PRMEM
        MOV DX, TPSP5
        CALL PRS
        MOV SI, 05
        MOV CX, 05
        CALL PRMEM
        MOV DX, TVEC
        CALL PRS
        MOV AL, 022
        MOV SI, 0A
        CALL VECEQ
        MOV AL, 023
        MOV SI, 0E
        CALL VECEQ
        MOV AL, 024
        MOV SI, 012
        CALL VECEQ
        CALL NL
        MOV DX, TPARENT
        CALL PRS
        MOV ES, [016]
        ES:
        MOV AX, [016]
        PUSH CS
        POP ES
        CMP AX, [016]
        CALL PRYN
        CALL NL
        MOV DX, TJFT
        CALL PRS
        MOV SI, 01A
        MOV CX, 012
        CALL PRMEM
        MOV DX, TPSP32
        CALL PRS
        MOV SI, 032
        MOV CX, 04
        CALL PRMEM
        MOV DX, TCS
        CALL PRS
        MOV AX, CS
        CMP AX, [036]
        CALL PRYN
        CALL NL
        MOV DX, TPSP38
        CALL PRS
        MOV SI, 038
        MOV CX, 04
        CALL PRMEM
        MOV DX, TPSP40
        CALL PRS
        MOV SI, 040
        MOV CX, 02
        CALL PRMEM
        MOV DX, TPSP50
        CALL PRS
        MOV SI, 050
        MOV CX, 03
        CALL PRMEM
        MOV DX, TFCB1
        CALL PRS
        MOV SI, 05C
        MOV CX, 010
        CALL PRMEM
        MOV DX, TFCB2
        CALL PRS
        MOV SI, 06C
        MOV CX, 010
        CALL PRMEM
        MOV DX, TTAIL
        CALL PRS
        MOV SI, 080
        MOV CL, [080]
        MOV CH, 00
        ADD CX, 02
        CALL PRMEM
        CALL ENV

; DOS functions that answer from registers.
        MOV DX, T30
        CALL PRS
        MOV AX, 03000
        INT 021
        CALL PRW
        MOV AX, BX
        CALL PRW
        MOV AX, CX
        CALL PRW
        CALL NL
        MOV DX, T19
        CALL PRS
        MOV AH, 019
        INT 021
        CALL PRB
        MOV DX, T0E
        CALL PRS
        MOV AH, 0E
        MOV DL, 02
        INT 021
        CALL PRB
        MOV DX, T4D
        CALL PRS
        MOV AH, 04D
        INT 021
        CALL PRW
        MOV DX, T62
        CALL PRS
        MOV AH, 062
        INT 021
        MOV AX, CS
        CMP AX, BX
        CALL PRYN
        MOV DX, TUNDEF
        CALL PRS
        MOV AX, 0E0FF
        INT 021
        CALL PRB
        MOV DX, TFAR
        CALL PRS
        MOV AX, 03000
        PUSH CS
        MOV BX, 050
        CALL BX
        CALL PRW
        CALL NL
        CALL CLOCK
        CALL VECTORS
        CALL KEYS
        CALL FILES
        CALL MEMORY
        CALL DEVICES
        MOV AX, 04C07
        INT 021

; Prints whether the vector AL equals the far pointer at [SI] of the prefix.
VECEQ:  MOV AH, 035
        INT 021
        CMP BX, [SI]
        JNE VECEQ1
        MOV AX, ES
        CMP AX, [SI+02]
VECEQ1: PUSH CS
        POP ES
        CALL PRYN
        RET

; The environment: whether COMSPEC and PATH are there, then the program's path after it.
ENV:    MOV DX, TENV
        CALL PRS
        MOV SI, VCOMSPEC
        MOV CX, 08
        CALL FINDVAR
        CALL PRYN
        MOV SI, VPATH
        MOV CX, 05
        CALL FINDVAR
        CALL PRYN
        MOV ES, [02C]
        MOV DI, 00
ENV1:   ES:
        CMP BYTE PTR [DI], 00
        JE ENV3
ENV2:   INC DI
        ES:
        CMP BYTE PTR [DI], 00
        JNE ENV2
        INC DI
        JMP ENV1
ENV3:   ADD DI, 03
ENV4:   ES:
        MOV DL, [DI]
        CMP DL, 00
        JE ENV5
        MOV AH, 02
        INT 021
        INC DI
        JMP ENV4
ENV5:   PUSH CS
        POP ES
        CALL NL
        RET

; ZF set when a string of the environment starts with the CX bytes at SI.
FINDVAR: MOV ES, [02C]
        MOV DI, 00
        MOV BX, CX
        MOV DX, SI
FINDV1: ES:
        CMP BYTE PTR [DI], 00
        JE FINDV4
        MOV SI, DX
        MOV CX, BX
        PUSH DI
        REPE CMPSB
        POP DI
        JE FINDV5
FINDV2: INC DI
        ES:
        CMP BYTE PTR [DI], 00
        JNE FINDV2
        INC DI
        JMP FINDV1
FINDV4: OR DI, DI
        JNZ FINDV6
        INC DI
FINDV6: CMP DI, 00
FINDV5: PUSH CS
        POP ES
        RET

; The date and time: each field in its range.
CLOCK:  MOV DX, TDATE
        CALL PRS
        MOV AH, 02A
        INT 021
        MOV BL, 00
        CMP CX, 07BC
        JB CLOCK1
        CMP CX, 0833
        JA CLOCK1
        CMP DH, 01
        JB CLOCK1
        CMP DH, 0C
        JA CLOCK1
        CMP DL, 01
        JB CLOCK1
        CMP DL, 01F
        JA CLOCK1
        CMP AL, 06
        JA CLOCK1
        MOV BL, 01
CLOCK1: CMP BL, 01
        CALL PRYN
        MOV AH, 02C
        INT 021
        MOV BL, 00
        CMP CH, 017
        JA CLOCK2
        CMP CL, 03B
        JA CLOCK2
        CMP DH, 03B
        JA CLOCK2
        CMP DL, 063
        JA CLOCK2
        MOV BL, 01
CLOCK2: CMP BL, 01
        CALL PRYN
        CALL NL
        RET

; Function 25h sets a vector that 35h reads back and INT calls.
VECTORS: MOV DX, TVEC60
        CALL PRS
        MOV DX, HANDLER
        MOV AX, 02560
        INT 021
        MOV AX, 03560
        INT 021
        CMP BX, HANDLER
        CALL PRYN
        MOV AX, ES
        PUSH CS
        POP ES
        MOV BX, CS
        CMP AX, BX
        CALL PRYN
        MOV BYTE PTR [CALLED], 00
        INT 060
        CMP BYTE PTR [CALLED], 01
        CALL PRYN
        CALL NL
        RET
HANDLER: CS:
        MOV BYTE PTR [CALLED], 01
        IRET

; Keyboard input: a line with 0Ah, then one key each with 01h, 06h, 07h and 08h, then what
; the end of the input gives.
KEYS:   MOV DX, T0A
        CALL PRS
        MOV DX, LINE
        MOV AH, 0A
        INT 021
        MOV SI, LINE
        MOV CX, 06
        CALL PRMEM
        MOV DX, T01
        CALL PRS
        MOV AH, 01
        INT 021
        CALL PRB
        CALL NL
        MOV DX, T06
        CALL PRS
        MOV AH, 06
        MOV DL, 0FF
        INT 021
        CALL PRYN
        CALL PRB
        MOV AH, 07
        INT 021
        CALL PRB
        MOV AH, 08
        INT 021
        CALL PRB
        CALL NL
        MOV DX, TEOF
        CALL PRS
        MOV AH, 0B
        INT 021
        CALL PRB
        MOV AH, 08
        INT 021
        CALL PRB
        MOV AH, 03F
        MOV BX, 00
        MOV CX, 04
        MOV DX, BUFFER
        INT 021
        CALL PRCF
        CALL PRW
        CALL NL
        RET

; Files in the current directory, which is the root of C:.
FILES:  MOV DX, TCREATE
        CALL PRS
        MOV AH, 03C
        MOV CX, 00
        MOV DX, FNAME
        INT 021
        CALL PRCF
        CALL PRW
        MOV [HANDLE], AX
        MOV AH, 040
        MOV BX, [HANDLE]
        MOV CX, 05
        MOV DX, HELLO
        INT 021
        CALL PRCF
        CALL PRW
        MOV AX, 04202
        MOV BX, [HANDLE]
        MOV CX, 00
        MOV DX, 00
        INT 021
        CALL PRCF
        CALL PRW
        MOV AX, 04200
        MOV CX, 00
        MOV DX, 01
        INT 021
        CALL PRW
        MOV AH, 03F
        MOV CX, 010
        MOV DX, BUFFER
        INT 021
        CALL PRCF
        CALL PRW
        MOV SI, BUFFER
        MOV CX, 04
        CALL PRMEM
        MOV DX, TCLOSE
        CALL PRS
        MOV AH, 03E
        MOV BX, [HANDLE]
        INT 021
        CALL PRCF
        MOV AH, 03E
        INT 021
        CALL PRCF
        CALL PRW
        CALL NL
        MOV DX, TOPEN
        CALL PRS
        MOV AX, 03D00
        MOV DX, FNAME
        INT 021
        CALL PRCF
        CALL PRW
        MOV BX, AX
        MOV AX, 04400
        INT 021
        CALL PRCF
        MOV AX, DX
        CALL PRW
        MOV AH, 040
        MOV CX, 01
        MOV DX, HELLO
        INT 021
        CALL PRCF
        CALL PRW
        MOV AH, 03E
        INT 021
        MOV AX, 03D03
        MOV DX, FNAME
        INT 021
        CALL PRCF
        CALL PRW
        MOV AX, 04300
        MOV DX, FNAME
        INT 021
        CALL PRCF
        MOV AX, CX
        CALL PRW
        CALL NL
        MOV DX, TDELETE
        CALL PRS
        MOV AH, 041
        MOV DX, FNAME
        INT 021
        CALL PRCF
        MOV AH, 041
        MOV DX, FNAME
        INT 021
        CALL PRCF
        CALL PRW
        MOV AX, 03D00
        MOV DX, FNAME
        INT 021
        CALL PRCF
        CALL PRW
        MOV AX, 03D00
        MOV DX, FNODIR
        INT 021
        CALL PRCF
        CALL PRW
        CALL NL
        MOV DX, TCWD
        CALL PRS
        MOV BYTE PTR [BUFFER], 058
        MOV AH, 047
        MOV DL, 00
        MOV SI, BUFFER
        INT 021
        CALL PRCF
        MOV AL, [BUFFER]
        CALL PRB
        MOV AH, 047
        MOV DL, 01
        MOV SI, BUFFER
        INT 021
        CALL PRCF
        CALL PRW
        CALL NL
        RET

; Memory blocks: the program owns all memory at start; it shrinks its block, takes one, gives
; it back, and asks for what is not there.
MEMORY: MOV DX, TMEM
        CALL PRS
        MOV AH, 048
        MOV BX, 010
        INT 021
        CALL PRCF
        CALL PRW
        MOV AH, 04A
        MOV BX, 01000
        INT 021
        CALL PRCF
        MOV AH, 048
        MOV BX, 010
        INT 021
        CALL PRCF
        MOV BX, CS
        ADD BX, 01001
        CMP AX, BX
        CALL PRYN
        MOV ES, AX
        MOV AH, 049
        INT 021
        CALL PRCF
        MOV AX, 01
        MOV ES, AX
        MOV AH, 049
        INT 021
        CALL PRCF
        CALL PRW
        PUSH CS
        POP ES
        MOV AH, 04A
        MOV BX, 0FFFF
        INT 021
        CALL PRCF
        CALL PRW
        CALL NL
        RET

; Device information of handles 3 and 4: AUX and PRN.
DEVICES: MOV DX, TDEV
        CALL PRS
        MOV BX, 03
DEV1:   MOV AX, 04400
        INT 021
        CALL PRCF
        MOV AX, DX
        CALL PRW
        INC BX
        CMP BX, 05
        JB DEV1
        CALL NL
        RET

; Printing: PRS the text at DX up to "$", PRW AX in hexadecimal and a blank, PRB AL and a blank,
; PRYN "yes" when ZF is set, PRCF the carry flag, PRMEM CX bytes at SI and a line end.
PRS:    PUSH AX
        MOV AH, 09
        INT 021
        POP AX
        RET
PRW:    PUSH AX
        MOV AL, AH
        CALL PRHEX
        POP AX
        CALL PRB
        RET
PRB:    CALL PRHEX
        PUSH AX
        PUSH DX
        MOV DL, 020
        MOV AH, 02
        INT 021
        POP DX
        POP AX
        RET
PRHEX:  PUSH AX
        PUSH CX
        PUSH DX
        MOV DH, AL
        MOV CL, 04
        SHR AL, CL
        CALL PRDIGIT
        MOV AL, DH
        AND AL, 0F
        CALL PRDIGIT
        POP DX
        POP CX
        POP AX
        RET
PRDIGIT: ADD AL, 030
        CMP AL, 039
        JBE PRDIG1
        ADD AL, 07
PRDIG1: MOV DL, AL
        MOV AH, 02
        INT 021
        RET
PRYN:   PUSHF
        PUSH DX
        MOV DX, TYES
        JE PRYN1
        MOV DX, TNO
PRYN1:  CALL PRS
        POP DX
        POPF
        RET
PRCF:   PUSHF
        PUSH DX
        MOV DX, TCF0
        JNC PRCF1
        MOV DX, TCF1
PRCF1:  CALL PRS
        POP DX
        POPF
        RET
PRMEM:  LODSB
        CALL PRB
        LOOP PRMEM
NL:     PUSH AX
        PUSH DX
        MOV DL, 0A
        MOV AH, 02
        INT 021
        POP DX
        POP AX
        RET

DW VAX 00
DW VBX 00
DW VCX 00
DW VDX 00
DW VSI 00
DW VDI 00
DW VBP 00
DW VSP 00
DW VFL 00
DW HANDLE 00
DB CALLED 00
DB TENTRY "entry AX BX CX SI DI BP SP [SP], DX DS ES SS =CS: $"
DB TFLAGS "flags $"
DB TPSP0 "psp 00: $"
DB TPSP5 "psp 05: $"
DB TVEC "psp 0A 0E 12 = vectors 22h 23h 24h: $"
DB TPARENT "parent is its own parent: $"
DB TJFT "handles 2 to 19: $"
DB TPSP32 "psp 32: $"
DB TCS "psp 36 =CS: $"
DB TPSP38 "psp 38: $"
DB TPSP40 "psp 40: $"
DB TPSP50 "psp 50: $"
DB TFCB1 "fcb 5C: $"
DB TFCB2 "fcb 6C: $"
DB TTAIL "tail: $"
DB TENV "environment COMSPEC PATH, program: $"
DB T30 "30h: $"
DB T19 "19h: $"
DB T0E "0Eh: $"
DB T4D "4Dh: $"
DB T62 "62h =CS: $"
DB TUNDEF "E0h: $"
DB TFAR "psp 50 far call 30h: $"
DB TDATE "2Ah 2Ch in range: $"
DB TVEC60 "25h 35h INT 60h: $"
DB T0A "0Ah: $"
DB T01 "01h: $"
DB T06 "06h ZF, 06h 07h 08h: $"
DB TEOF "end of input 0Bh 08h, 3Fh: $"
DB TCREATE "3Ch 40h 42h 42h 3Fh: $"
DB TCLOSE "3Eh 3Eh: $"
DB TOPEN "3Dh 4400h 40h 3Dh(AL=3) 4300h: $"
DB TDELETE "41h 41h 3Dh 3Dh(NODIR): $"
DB TCWD "47h 47h: $"
DB TMEM "48h 4Ah 48h =CS+1001h 49h 49h 4Ah: $"
DB TDEV "4400h handles 3 4: $"
DB TYES "yes $"
DB TNO "no $"
DB TCF0 "ok $"
DB TCF1 "CF $"
DB VCOMSPEC "COMSPEC="
DB VPATH "PATH="
DB FNAME "PROBE.TMP"
DB FNAME0 00
DB FNODIR "NODIR\X"
DB FNODIR0 00
DB HELLO "hello"
LINE:
DB LINESIZE 05
DB DUP 08
BUFFER:
DB DUP 020
