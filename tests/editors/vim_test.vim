" Vim, headless: the highlight groups at the positions of highlights.txt and of the assertions in
" tricky.kasm, filetype detection, and :make through compiler/korven.vim filling the quickfix list.
" Run by vim_test.sh, which sets KORVEN_ROOT, KORVEN_LIST_DIR, KORVEN_RESULT and KORVEN_DUMP.
let s:root = $KORVEN_ROOT
let s:failures = []
let s:groups = {
      \ 'keyword.mnemonic.korven': ['korvenMnemonic', 'Statement'],
      \ 'variable.language.register.korven': ['korvenRegister', 'Identifier'],
      \ 'storage.type.korven': ['korvenKeyword', 'Type'],
      \ 'keyword.control.directive.korven': ['korvenDirective', 'PreProc'],
      \ 'constant.numeric.hex.korven': ['korvenNumber', 'Number'],
      \ 'invalid.illegal.not-hex.korven': ['korvenNotHex', 'Error'],
      \ 'entity.name.label.korven': ['korvenLabel', 'Label'],
      \ 'entity.name.variable.korven': ['korvenVariable', 'Function'],
      \ 'comment.line.semicolon.korven': ['korvenComment', 'Comment'],
      \ 'string.quoted.double.korven': ['korvenString', 'String'],
      \ }

function! s:Fail(text) abort
  call add(s:failures, a:text)
endfunction

" The group at line lnum, column col (1-based), and whether it ends in the highlight of the
" standard group it must be linked to.
function! s:GroupAt(lnum, col, standard) abort
  let id = synID(a:lnum, a:col, 1)
  return [synIDattr(id, 'name'), synIDtrans(id) == synIDtrans(hlID(a:standard))]
endfunction

" Checks one position: a scope must be there, or with "-" in front, must not.
function! s:Check(where, lnum, first, last, scope) abort
  let negative = a:scope =~# '^- '
  let scope = substitute(a:scope, '^- ', '', '')
  if !has_key(s:groups, scope)
    call s:Fail(a:where . ': no group for scope ' . scope)
    return
  endif
  let want = s:groups[scope]
  for col in [a:first, a:last]
    let got = s:GroupAt(a:lnum, col, want[1])
    if negative ? got[0] ==# want[0] : got !=# [want[0], 1]
      call s:Fail(printf('%s col %d: %s, got %s', a:where, col, a:scope, string(got)))
    endif
  endfor
endfunction

" Each file is opened in a new buffer: the syntax state of a buffer that is read again is stale.
function! s:Open(path) abort
  if expand('%:p') ==# fnamemodify(a:path, ':p')
    return
  endif
  silent! bwipeout!
  execute 'silent edit ' . fnameescape(a:path)
  setfiletype korven
  syntax sync fromstart
endfunction

function! s:CheckTable() abort
  for entry in readfile(s:root . '/tests/editors/highlights.txt')
    if entry =~# '^#' || entry =~# '^\s*$'
      continue
    endif
    let [file, lnum, scope; rest] = split(entry, ' ', 1)
    let text = join(rest, ' ')
    call s:Open(s:root . '/' . file)
    let col = stridx(getline(lnum), text)
    if col < 0
      call s:Fail(printf('%s:%s: "%s" not on the line', file, lnum, text))
      continue
    endif
    call s:Check(file . ':' . lnum . ' "' . text . '"', lnum, col + 1, col + len(text), scope)
  endfor
endfunction

" The assertion lines of a grammar test file: "; ^^^ scope" under a source line, or "; <-- scope"
" for the columns from the start of the line.
function! s:CheckAssertions(file) abort
  call s:Open(s:root . '/' . a:file)
  let source = 0
  for lnum in range(1, line('$'))
    let text = getline(lnum)
    let caret = matchlist(text, '^;\s*\(\^\+\)\s\+\(.*\)$')
    let arrow = matchlist(text, '^;\s*<\(-\+\)\s\+\(.*\)$')
    if !empty(caret)
      let first = stridx(text, '^') + 1
      let [last, scope] = [first + len(caret[1]) - 1, caret[2]]
    elseif !empty(arrow)
      let [first, last, scope] = [1, len(arrow[1]), arrow[2]]
    else
      let source = lnum
      continue
    endif
    call s:Check(printf('%s:%d "%s"', a:file, source, getline(source)[first - 1 : last - 1]),
          \ source, first, last, scope)
  endfor
endfunction

function! s:CheckDetection() abort
  let dir = tempname()
  call mkdir(dir)
  let cases = [
        \ ['prog.kasm', ['NOP'], 1],
        \ ['prog.korven', ['NOP'], 1],
        \ ['first.asm', ['; vim: ft=korven', 'NOP'], 1],
        \ ['last.asm', ['NOP', 'HLT', '; vim: set filetype=korven :'], 1],
        \ ['other.asm', ['; an assembler of another kind', 'nop'], 0],
        \ ['mention.asm', ['; this is not korven: ft=korven stands in prose'], 0],
        \ ]
  for [name, lines, korven] in cases
    call writefile(lines, dir . '/' . name)
    silent! bwipeout!
    execute 'silent edit ' . fnameescape(dir . '/' . name)
    if (&filetype ==# 'korven') != korven
      call s:Fail(printf('%s detected as "%s"', name, &filetype))
    endif
  endfor
  " Every shipped example says in its modeline that it is KORVEN, .asm as it is named.
  for file in glob(s:root . '/examples/*.asm', 0, 1)
    silent! bwipeout!
    execute 'silent edit ' . fnameescape(file)
    if &filetype !=# 'korven'
      call s:Fail(printf('%s detected as "%s"', fnamemodify(file, ':t'), &filetype))
    endif
  endfor
endfunction

" :make, as the compiler plugin sets it, assembles the file with korven-list (found on $PATH):
" the quickfix list names the file and each statement's line, with the type and message, as
" faulty.expected lists them; a clean source gives no entries and its image beside it.
function! s:CheckMake() abort
  if !executable(s:list)
    return
  endif
  let $PATH = $KORVEN_LIST_DIR . ':' . $PATH
  " The output goes to the error file only, not to the terminal of the test.
  let &shellpipe = '>%s 2>&1'
  let dir = tempname() . ' make'
  call mkdir(dir)
  let file = dir . '/faulty.kasm'
  call writefile(readfile(s:root . '/tests/editors/faulty.kasm'), file)
  silent! bwipeout!
  execute 'silent edit ' . fnameescape(file)
  if &filetype !=# 'korven' || &makeprg !~# '^korven-list '
    call s:Fail('faulty.kasm: filetype ' . &filetype . ', makeprg ' . &makeprg)
  endif
  silent make!
  let got = map(filter(getqflist(), 'v:val.valid'),
        \ '[fnamemodify(bufname(v:val.bufnr), ":p"), v:val.lnum, v:val.type, v:val.text]')
  for expected in readfile(s:root . '/tests/editors/faulty.expected')
    let [lnum, type; words] = split(expected, ' ', 1)
    let message = join(words, ' ')
    let found = filter(copy(got), 'v:val[1] == lnum && v:val[2] ==? type[0]'
          \ . ' && stridx(v:val[3], message) == 0')
    if empty(found)
      call s:Fail(printf(':make gave no %s on line %s starting "%s": %s', type, lnum, message,
            \ string(got)))
    endif
  endfor
  for entry in got
    if entry[0] !=# fnamemodify(file, ':p')
      call s:Fail(':make named the file ' . entry[0])
    endif
  endfor
  if empty(got)
    call s:Fail(':make filled no entries')
  endif

  let file = dir . '/hello.kasm'
  call writefile(readfile(s:root . '/examples/hello.asm'), file)
  silent! bwipeout!
  execute 'silent edit ' . fnameescape(file)
  silent make!
  if !empty(filter(getqflist(), 'v:val.valid')) || !filereadable(dir . '/hello.com')
    call s:Fail(':make of hello.kasm: ' . string(getqflist()) . ', no hello.com beside it')
  endif
  call delete(dir, 'rf')
endfunction

" The highlight of every character of the examples and of tricky.kasm, one letter a character
" (see agree.py), for the comparison of the three editors.
function! s:Dump(out) abort
  let letters = {}
  for [scope, group] in items(s:groups)
    let letters[group[0]] = s:letters[scope]
  endfor
  let lines = []
  let files = sort(glob(s:root . '/examples/*.asm', 0, 1)) + [s:root . '/tests/editors/tricky.kasm']
  for file in files
    call s:Open(file)
    call add(lines, '== ' . fnamemodify(file, ':t'))
    for lnum in range(1, line('$'))
      let row = ''
      for col in range(1, len(getline(lnum)))
        let row .= get(letters, synIDattr(synID(lnum, col, 1), 'name'), '.')
      endfor
      call add(lines, row)
    endfor
  endfor
  call writefile(lines, a:out)
endfunction

let s:letters = {
      \ 'keyword.mnemonic.korven': 'm', 'variable.language.register.korven': 'r',
      \ 'storage.type.korven': 'k', 'keyword.control.directive.korven': 'd',
      \ 'constant.numeric.hex.korven': 'n', 'invalid.illegal.not-hex.korven': 'x',
      \ 'entity.name.label.korven': 'l', 'entity.name.variable.korven': 'v',
      \ 'comment.line.semicolon.korven': 'c', 'string.quoted.double.korven': 's',
      \ }
let s:list = $KORVEN_LIST_DIR . '/korven-list'
syntax on
filetype plugin on
call s:CheckTable()
call s:CheckAssertions('tests/editors/tricky.kasm')
call s:CheckDetection()
call s:CheckMake()
if $KORVEN_DUMP !=# ''
  call s:Dump($KORVEN_DUMP)
endif
call writefile(s:failures, $KORVEN_RESULT)
qall!
