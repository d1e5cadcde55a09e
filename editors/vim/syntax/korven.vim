" Vim syntax file
" Language:	KORVEN 8086 assembly (.kasm, .korven)
"
" The language is read the way the assembler reads it: tokens are separated by blanks, tabs,
" line ends and commas; ";" starts a comment that runs to the end of the line, inside quoted
" text as well, and the quoted text then goes on on the next line; every number is hexadecimal
" and starts with 0, and a literal with any character that is not an upper-case hexadecimal
" digit is marked as an error (the assembler counts such a character as a zero digit).

if exists("b:current_syntax")
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

" A word is anything but the separators, the double quote, the semicolon and the characters
" that join and close the terms of a memory operand ("+", "[", "]"). So RET_ and CS: are words.
syn iskeyword 33,35-42,45-58,60-90,92,94-126,128-255

" Tokens are folded to upper case: mnemonics, registers and keywords in any case.
syn case ignore

" The word lists are the assembler's own tables (korven-words prints them); a test keeps them equal.
syn keyword korvenMnemonic AAA AAD AAD_ AAM AAM_ AAS ADC ADD AND CALL CBW CLC CLD CLI CMC CMP
      \ CMPSB CMPSW CWD CS: DAA DAS DEC DIV DS: ES: HLT IDIV IMUL IN INC INT INTO IRET JA JAE JB
      \ JBE JC JCXZ JE JG JGE JL JLE JMP JNA JNAE JNB JNBE JNC JNE JNG JNGE JNL JNLE JNO JNP JNS
      \ JNZ JO JP JPE JPO JS JZ LAHF LDS LEA LES LOCK LODSB LODSW LOOP LOOPE LOOPNE LOOPNZ LOOPZ
      \ MOV MOVSB MOVSW MUL NEG NIL NOP NOT OR OUT POP POPF PUSH PUSHF RCL RCR REP REPE REPNE
      \ REPNZ REPZ RET RET_ RETF RETF_ RETN RETN_ ROL ROR SAHF SAL SAR SBB SCASB SCASW SHL SHR
      \ SS: STC STD STI STOSB STOSW SUB TEST WAIT XCHG XLAT XOR
syn keyword korvenRegister AX CX DX BX SP BP SI DI ES CS SS DS AL CL DL BL AH CH DH BH
syn keyword korvenKeyword BYTE WORD PTR FAR NEAR
syn keyword korvenDirective DB DW nextgroup=korvenDataComma,korvenVariable skipwhite
syn keyword korvenDirective DUP ORG

" DB and DW take a name and one value; the name is any word but DUP, a number or a register
" included (DB 01, 02, 03 defines a byte named 01 with the value 02).
syn match korvenDataComma contained /,[ \t,]*/ nextgroup=korvenVariable
syn match korvenVariable contained /\%(DUP\k\@!\)\@![^ \t,;"]\+/

" Numbers keep to upper-case digits: 0ff is not the number 0FF.
syn case match
syn match korvenNotHex /\<0\k*/
syn match korvenNumber /\<0[0-9A-F]*\>/

" A label is a word ending in a colon; CS: DS: ES: SS: are the segment prefixes instead.
syn match korvenLabel /\<\k*:\k\@!/

syn match korvenComment /;.*/ contains=@Spell
syn region korvenString start=/"/ end=/"/ contains=korvenComment

" Quoted text can run over many lines, so every highlight starts from the top of the file.
syn sync fromstart

hi def link korvenMnemonic Statement
hi def link korvenRegister Identifier
hi def link korvenKeyword Type
hi def link korvenDirective PreProc
hi def link korvenVariable Function
hi def link korvenNumber Number
hi def link korvenNotHex Error
hi def link korvenLabel Label
hi def link korvenComment Comment
hi def link korvenString String

let b:current_syntax = "korven"
let &cpo = s:cpo_save
unlet s:cpo_save
