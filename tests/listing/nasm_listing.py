#!/usr/bin/env python3
"""korven-list's listing and map against NASM's -l listing and map, on the twin sources that the
encoder oracle builds (the same instructions written for korven and for NASM), with labels and
DB and DW variables mixed in.

The oracle's statements first go through both assemblers once; those that NASM encodes in another
length (it has shorter forms for some immediates) are left out, so that the twins keep one layout.
Then every line of the twins must stand at the same address in both listings (korven's counts
from the origin 100h, NASM's from the start of the section), show the same bytes (but for TEST
and XCHG of two registers, which the two write with their operands the other way round), and
every name must have the same address in both maps.

usage: nasm_listing.py <korven-list binary>
"""
import os
import re
import subprocess
import sys
import tempfile

# The oracle is imported from the tree, which its byte code would be left in.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'oracle'))
import nasm_oracle  # noqa: E402

NASM_HEADER = ['bits 16', 'org 0x100']
SWAPPED = re.compile(r'(TEST|XCHG) [A-Z]{2}, [A-Z]{2}')


def rows(listing, address_digits):
    """Line number -> (address, bytes) from a listing, continuation rows joined. A reservation
    shown as 00<rep Nh> stands for N zero bytes."""
    row = re.compile(r'^ *(\d+) ([0-9A-F]{%d}) (00<rep ([0-9A-F]+)h>|[0-9A-F]+)-?(?:\s|$)'
                     % address_digits)
    out = {}
    for line in listing.splitlines():
        m = row.match(line)
        if not m:
            continue
        data = (bytes(int(m.group(4), 16)) if m.group(4) else bytes.fromhex(m.group(3)))
        number = int(m.group(1))
        if number in out:
            out[number] = (out[number][0], out[number][1] + data)
        else:
            out[number] = (int(m.group(2), 16), data)
    return out


def assemble(directory, korven_list, korven_lines, nasm_lines):
    """Both listings (line number -> address, bytes) and both maps (name -> address)."""
    ours, theirs = os.path.join(directory, 'k.asm'), os.path.join(directory, 'n.asm')
    with open(ours, 'w') as f:
        f.write(''.join(line + '\n' for line in korven_lines))
    with open(theirs, 'w') as f:
        f.write(''.join(line + '\n' for line in
                        NASM_HEADER + ['[map symbols %s]' % os.path.join(directory, 'n.map')] +
                        nasm_lines))
    run = subprocess.run([korven_list, '-l', os.path.join(directory, 'k.lst'), '-m',
                          os.path.join(directory, 'k.map'), '-o', os.path.join(directory, 'k.com'),
                          ours], capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        raise SystemExit('korven-list reported: ' + run.stderr[:2000])
    subprocess.run(['nasm', '-f', 'bin', '-w-number-overflow', '-l', os.path.join(directory, 'n.lst'),
                    '-o', os.path.join(directory, 'n.com'), theirs], check=True)
    with open(os.path.join(directory, 'k.lst')) as f:
        our_rows = rows(f.read(), 4)
    with open(os.path.join(directory, 'n.lst')) as f:
        their_rows = {n - len(NASM_HEADER) - 1: r for n, r in rows(f.read(), 8).items()}
    with open(os.path.join(directory, 'k.map')) as f:
        our_map = {m.group(3): (int(m.group(1), 16), m.group(2)) for m in
                   re.finditer(r'^([0-9A-F]{4})  (code|data)  (.*)$', f.read(), re.M)}
    with open(os.path.join(directory, 'n.map')) as f:
        their_map = {m.group(3): int(m.group(1), 16) for m in
                     re.finditer(r'^ +([0-9A-F]+) +([0-9A-F]+)  (\S+)$', f.read(), re.M)}
    return our_rows, their_rows, our_map, their_map


def twins(pairs):
    """The statements with labels and variables between them, for korven and for NASM."""
    korven_lines, nasm_lines, kinds = [], [], {}
    for k, (ours, theirs) in enumerate(pairs):
        if k % 40 == 0:
            korven_lines.append(f'L{k}:')
            nasm_lines.append(f'L{k}:')
            kinds[f'L{k}'] = 'code'
        if k % 97 == 0:
            for name, ours_data, theirs_data in [
                    (f'V{k}', f'DB V{k} 041', f'V{k}: db 0x41'),
                    (f'W{k}', f'DW W{k} 01234', f'W{k}: dw 0x1234'),
                    (f'S{k}', f'DB S{k} "Hi, there"', f'S{k}: db "Hi, there"')]:
                korven_lines.append(ours_data)
                nasm_lines.append(theirs_data)
                kinds[name] = 'data'
            korven_lines.append('DB DUP 011')
            nasm_lines.append('times 17 db 0')
        korven_lines.append(ours)
        nasm_lines.append(theirs)
    return korven_lines, nasm_lines, kinds


def main():
    korven_list = sys.argv[1]
    pairs = [(k, n) for k, n in nasm_oracle.statements()
             if not re.fullmatch(r'MOV (AX|AL), \[0100\]|MOV \[0100\], (AX|AL)', k)]
    failures = []
    with tempfile.TemporaryDirectory() as d:
        ours, theirs, _, _ = assemble(d, korven_list, [k for k, _ in pairs], [n for _, n in pairs])
        same_length = [p for i, p in enumerate(pairs, 1)
                       if i in ours and i in theirs and len(ours[i][1]) == len(theirs[i][1])]
        korven_lines, nasm_lines, kinds = twins(same_length)
        ours, theirs, our_map, their_map = assemble(d, korven_list, korven_lines, nasm_lines)
    for number, line in enumerate(korven_lines, 1):
        if number not in theirs:
            if number in ours:
                failures.append(f'line {number} {line}: bytes in korven\'s listing only')
            continue
        if number not in ours:
            failures.append(f'line {number} {line}: bytes in NASM\'s listing only')
            continue
        (a, x), (b, y) = ours[number], theirs[number]
        if a - 0x100 != b:
            failures.append(f'line {number} {line}: address {a:04X}, NASM {b + 0x100:04X}')
        if x != y and not (SWAPPED.fullmatch(line) and len(x) == len(y)):
            failures.append(f'line {number} {line}: bytes {x.hex()}, NASM {y.hex()}')
    if set(our_map) != set(kinds) or set(their_map) != set(kinds):
        failures.append(f'the maps name {len(our_map)} and {len(their_map)} symbols, '
                        f'the sources define {len(kinds)}')
    for name, kind in kinds.items():
        if name in our_map and name in their_map and our_map[name] != (their_map[name], kind):
            failures.append(f'{name}: korven-list maps {our_map[name]}, NASM {their_map[name]:04X}')
    for f in failures[:40]:
        print('FAIL', f)
    print(f'{len(korven_lines)} lines and {len(kinds)} names of {len(same_length)} statements '
          f'compared, {len(failures)} differences')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
