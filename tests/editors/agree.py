#!/usr/bin/env python3
"""The three editors highlight every character of the examples and of tricky.kasm alike.

    agree.py DUMPS

The Vim, Emacs and VS Code tests each write DUMPS/<editor>.txt: for every file a line
"== NAME", then one row a source line with one letter a character, the highlight there:
m mnemonic, r register, k size or distance keyword, d directive, n number, x not-hex literal,
l label, v DB or DW name, c comment, s quoted text, . none. The chosen places of the editor
tests say what is right; this says that no editor reads any other character differently.
"""
import os
import sys

EDITORS = ("vim", "emacs", "vscode")


def main():
    dumps = sys.argv[1]
    missing = [e for e in EDITORS if not os.path.exists(f"{dumps}/{e}.txt")]
    if missing:
        print(f"SKIP: no highlighting from {', '.join(missing)} (its test skipped or failed)")
        return 1 if os.environ.get("KORVEN_CI") == "1" else 77
    rows = {}
    for editor in EDITORS:
        with open(f"{dumps}/{editor}.txt", encoding="utf-8") as f:
            rows[editor] = f.read().split("\n")
    failures = 0
    reference = rows[EDITORS[0]]
    for editor in EDITORS[1:]:
        if len(rows[editor]) != len(reference):
            print(f"{editor}: {len(rows[editor])} rows, {EDITORS[0]}: {len(reference)}")
            failures += 1
            continue
        name, line = "", 0
        for want, got in zip(reference, rows[editor]):
            if want.startswith("== "):
                name, line = want[3:], 0
                continue
            line += 1
            if want != got:
                col = next((k for k in range(max(len(want), len(got)))
                            if want[k:k + 1] != got[k:k + 1]), 0)
                print(f"{name}:{line}:{col + 1}: {EDITORS[0]} {want!r}, {editor} {got!r}")
                failures += 1
    if failures:
        return 1
    print(f"vim, emacs and vscode highlight all {len(reference)} rows alike")
    return 0


if __name__ == "__main__":
    sys.exit(main())
