" Vim filetype plugin for KORVEN sources: comments start with ";", :make runs korven-list.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1

setlocal comments=:; commentstring=;\ %s
setlocal iskeyword=33,35-42,45-58,60-90,92,94-126,128-255
compiler korven

let b:undo_ftplugin = "setlocal comments< commentstring< iskeyword< makeprg< errorformat<"
