#!/usr/bin/env python3
"""The editors' word lists against the assembler's own tables.

    check_words.py KORVEN-WORDS ROOT

korven-words prints the mnemonics, registers, keywords and directives from the core's tables.
Each editor keeps the same lists in its own form: Vim's syntax keywords, the TextMate grammar's
alternations and Emacs' constants. A word added to the core and forgotten in an editor, or a
word an editor has and the core does not, fails here.
"""
import json
import re
import subprocess
import sys

LISTS = ("mnemonics", "registers", "keywords", "directives")


def vim_lists(text):
    text = re.sub(r"\n\s*\\", " ", text)  # continuation lines
    groups = {"korvenMnemonic": "mnemonics", "korvenRegister": "registers",
              "korvenKeyword": "keywords", "korvenDirective": "directives"}
    options = {"contained", "skipwhite", "skipnl", "skipempty", "transparent", "display"}
    found = {name: [] for name in LISTS}
    for line in text.split("\n"):
        words = line.split()
        if len(words) > 2 and words[0] in ("syn", "syntax") and words[1] == "keyword":
            if words[2] in groups:
                found[groups[words[2]]] += [w for w in words[3:]
                                            if w not in options and "=" not in w]
    return found


def textmate_lists(text):
    repository = json.loads(text)["repository"]
    found = {}
    for name in LISTS:
        match = re.search(r"\(\?:([^()]*)\)", repository[name]["match"])
        found[name] = match.group(1).split("|") if match else []
    return found


def emacs_lists(text):
    found = {}
    for name in LISTS:
        match = re.search(r"\(defconst korven-%s\s+'\(([^)]*)\)" % name, text)
        found[name] = re.findall(r'"([^"]*)"', match.group(1)) if match else []
    return found


def main():
    words_program, root = sys.argv[1], sys.argv[2]
    core = json.loads(subprocess.run([words_program], check=True, capture_output=True,
                                     text=True).stdout)
    editors = {
        "editors/vim/syntax/korven.vim": vim_lists,
        "editors/vscode/syntaxes/korven.tmLanguage.json": textmate_lists,
        "editors/emacs/korven-mode.el": emacs_lists,
    }
    failures = []
    for path, read in editors.items():
        with open(f"{root}/{path}", encoding="utf-8") as f:
            lists = read(f.read())
        for name in LISTS:
            want, got = core[name], [w.upper() for w in lists[name]]
            missing = [w for w in want if w not in got]
            extra = [w for w in got if w not in want]
            twice = sorted({w for w in got if got.count(w) > 1})
            if missing or extra or twice:
                failures.append(f"{path}: {name}: missing {missing}, not in the core {extra}"
                                f", twice {twice}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"word lists of {len(editors)} editors equal the core's "
          + ", ".join(f"{len(core[n])} {n}" for n in LISTS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
