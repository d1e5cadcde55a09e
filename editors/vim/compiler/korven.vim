" Vim compiler file
" Compiler:	korven-list, the KORVEN assembler with file names and statement lines in its
"		diagnostics. :make assembles the current file into a .COM image of the same name.

if exists("current_compiler")
  finish
endif
let current_compiler = "korven"

if exists(":CompilerSet") != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

" korven-list writes "FILE:LINE: error: MESSAGE" and "FILE:LINE: warning: MESSAGE", LINE being
" the line of the statement's first token.
CompilerSet makeprg=korven-list\ -o\ %:r:S.com\ %:S
CompilerSet errorformat=%f:%l:\ %trror:\ %m,%f:%l:\ %tarning:\ %m

let &cpo = s:cpo_save
unlet s:cpo_save
