" KORVEN sources: *.kasm and *.korven, and .asm files that say so in a modeline
" ("; vim: ft=korven"), which is read here even where modelines are off. Other .asm files keep
" the detection Vim gives them.
autocmd BufNewFile,BufRead *.kasm,*.korven setfiletype korven
autocmd BufRead *.asm call s:KorvenModeline()

function! s:KorvenModeline() abort
  let n = &modelines > 0 ? &modelines : 5
  let last = line('$')
  let lines = getline(1, min([n, last])) + getline(max([n + 1, last - n + 1]), last)
  for text in lines
    if text =~# '\%(^\|\s\)\%(vi\|vim\|ex\):.*\<\%(ft\|filetype\)=korven\>'
      " set, not setfiletype: the .asm detection has already chosen a type.
      set filetype=korven
      return
    endif
  endfor
endfunction
