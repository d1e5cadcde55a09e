#!/usr/bin/env python3
"""Assembles several thousand statements of every instruction family with korven and the same
instructions with NASM, and has objdump read both images back: each statement must decode to the
instruction NASM makes of it. Two differences are expected and allowed: TEST and XCHG of two
registers put the operands the other way round (the instruction is the same), and NASM uses the
short accumulator form for MOV between AX or AL and a direct address, which is left out here.

usage: nasm_oracle.py <korven binary>
       nasm_oracle.py <korven binary> <korven-dis binary>   (the images through korven-dis and back)
"""
import os
import re
import subprocess
import sys
import tempfile

WORD_REGISTERS = ['AX', 'CX', 'DX', 'BX', 'SP', 'BP', 'SI', 'DI']
BYTE_REGISTERS = ['AL', 'CL', 'DL', 'BL', 'AH', 'CH', 'DH', 'BH']
SEGMENT_REGISTERS = ['ES', 'CS', 'SS', 'DS']
# Every addressing shape: one register, a pair (also written the other way round), none; no
# displacement, one byte, two bytes.
MEMORY = ['[BX]', '[SI]', '[DI]', '[BP]', '[BX+SI]', '[BX+DI]', '[BP+SI]', '[BP+DI]', '[BX+05]',
          '[BP+07F]', '[SI+080]', '[DI+01234]', '[BX+SI+010]', '[BP+DI+0200]', '[0100]',
          '[BX+0FFF0]', '[SI+BP]', '[DI+BX]', '[SI+BP+010]', '[DI+BX+01234]']
FAMILY = ['ADC', 'ADD', 'AND', 'CMP', 'MOV', 'OR', 'SBB', 'SUB', 'TEST', 'XCHG', 'XOR']
SHIFTS = ['RCL', 'RCR', 'ROL', 'ROR', 'SAL', 'SAR', 'SHL', 'SHR']
UNARY = ['INC', 'DEC', 'NEG', 'NOT', 'MUL', 'IMUL', 'DIV', 'IDIV']


def nasm_memory(operand):
    """[BX+SI+010] in NASM's spelling: lower case, numbers as 0x."""
    return re.sub(r'0([0-9a-f]+)', lambda m: '0x' + m.group(1), operand.lower())


def statements():
    """Pairs of a korven statement and the same instruction for NASM."""
    for f in FAMILY:
        op = f.lower()
        for registers in (WORD_REGISTERS, BYTE_REGISTERS):
            for a in registers:
                for b in registers:
                    yield f'{f} {a}, {b}', f'{op} {a.lower()},{b.lower()}'
        for m in MEMORY:
            for r in ['AX', 'SI', 'CL', 'BH']:
                size = 'word' if r in WORD_REGISTERS else 'byte'
                yield f'{f} {m}, {r}', f'{op} {size} {nasm_memory(m)},{r.lower()}'
                yield f'{f} {r}, {m}', f'{op} {r.lower()},{size} {nasm_memory(m)}'
            if f != 'XCHG':
                yield f'{f} WORD PTR {m}, 01234', f'{op} word {nasm_memory(m)},strict word 0x1234'
                yield f'{f} BYTE PTR {m}, 012', f'{op} byte {nasm_memory(m)},0x12'
        if f != 'XCHG':
            for a in WORD_REGISTERS:
                yield f'{f} {a}, 08765', f'{op} {a.lower()},strict word 0x8765'
            for a in BYTE_REGISTERS:
                yield f'{f} {a}, 056', f'{op} {a.lower()},0x56'
    for f in SHIFTS:
        for a in WORD_REGISTERS + BYTE_REGISTERS:
            yield f'{f} {a}, 01', f'{f.lower()} {a.lower()},1'
            yield f'{f} {a}, CL', f'{f.lower()} {a.lower()},cl'
    for f in UNARY:
        for a in WORD_REGISTERS + BYTE_REGISTERS:
            yield f'{f} {a}', f'{f.lower()} {a.lower()}'
        for m in MEMORY:
            yield f'{f} WORD PTR {m}', f'{f.lower()} word {nasm_memory(m)}'
            yield f'{f} BYTE PTR {m}', f'{f.lower()} byte {nasm_memory(m)}'
    for f in ['PUSH', 'POP']:
        for a in WORD_REGISTERS + [s for s in SEGMENT_REGISTERS if f == 'PUSH' or s != 'CS']:
            yield f'{f} {a}', f'{f.lower()} {a.lower()}'
        for m in MEMORY:
            yield f'{f} {m}', f'{f.lower()} word {nasm_memory(m)}'
    for f in ['CALL', 'JMP']:
        for a in WORD_REGISTERS:
            yield f'{f} {a}', f'{f.lower()} {a.lower()}'
        for m in MEMORY:
            yield f'{f} {m}', f'{f.lower()} word {nasm_memory(m)}'
            yield f'{f} FAR {m}', f'{f.lower()} far {nasm_memory(m)}'
    for s in SEGMENT_REGISTERS:
        for a in WORD_REGISTERS:
            yield f'MOV {a}, {s}', f'mov {a.lower()},{s.lower()}'
            if s != 'CS':
                yield f'MOV {s}, {a}', f'mov {s.lower()},{a.lower()}'
        for m in MEMORY:
            yield f'MOV {m}, {s}', f'mov {nasm_memory(m)},{s.lower()}'
            if s != 'CS':
                yield f'MOV {s}, {m}', f'mov {s.lower()},{nasm_memory(m)}'
    for f in ['LEA', 'LDS', 'LES']:
        for a in WORD_REGISTERS:
            for m in MEMORY:
                yield f'{f} {a}, {m}', f'{f.lower()} {a.lower()},{nasm_memory(m)}'
    yield from [
        ('INT 00', 'int 0'), ('INT 021', 'int 0x21'), ('INT 0FF', 'int 0xff'),
        ('IN AL, DX', 'in al,dx'), ('IN AX, DX', 'in ax,dx'), ('IN AL, 060', 'in al,0x60'),
        ('IN AX, 061', 'in ax,0x61'), ('OUT DX, AL', 'out dx,al'), ('OUT DX, AX', 'out dx,ax'),
        ('OUT 020, AL', 'out 0x20,al'), ('OUT 021, AX', 'out 0x21,ax'), ('RET_ 04', 'ret 4'),
        ('RETF_ 06', 'retf 6'), ('RETN_ 08', 'ret 8'), ('AAD_ 05', 'db 0xd5,5'),
        ('AAM_ 07', 'db 0xd4,7'), ('CALL FAR 012345678', 'call 0x1234:0x5678'),
        ('JMP FAR 0ABCD0123', 'jmp 0xabcd:0x0123'),
    ]


def disassemble(path):
    out = subprocess.run(['objdump', '-D', '-b', 'binary', '-m', 'i8086', '-M', 'intel', path],
                         capture_output=True, text=True, check=True).stdout
    result, body = [], False
    for line in out.splitlines():
        if '<.data>:' in line:
            body = True
            continue
        parts = line.split('\t')
        if body and len(parts) >= 3:
            result.append(' '.join(parts[2].split()))
    return result


def same(a, b):
    if a == b:
        return True
    # TEST and XCHG of two registers: the same instruction with the operands swapped.
    m, n = re.fullmatch(r'(test|xchg) (\w+),(\w+)', a), re.fullmatch(r'(test|xchg) (\w+),(\w+)', b)
    return bool(m and n and m.group(1) == n.group(1) and m.group(2) == n.group(3)
                and m.group(3) == n.group(2))


def round_trip(korven, dis, image, work):
    """korven-dis writes the image as source, korven assembles it: the same bytes must come back,
    with flow analysis and with a plain linear sweep."""
    with open(image, 'rb') as f:
        want = f.read()
    problems = []
    for options in ([], ['--linear']):
        source, back = os.path.join(work, 'back.asm'), os.path.join(work, 'back.com')
        subprocess.run([dis, *options, image, '-o', source], check=True)
        run = subprocess.run([korven, source, back], capture_output=True, text=True)
        with open(back, 'rb') as f:
            got = f.read()
        if got != want or run.stderr:
            problems.append(f'{os.path.basename(image)} {options}: {len(got)} bytes back of '
                            f'{len(want)}, {run.stderr!r}')
    return problems


def main():
    if len(sys.argv) == 3:
        return round_trips(*sys.argv[1:])
    korven = sys.argv[1]
    # MOV between the accumulator and a direct address has a shorter form in NASM only.
    cases = [(k, n) for k, n in statements()
             if not re.fullmatch(r'MOV (AX|AL), \[0100\]|MOV \[0100\], (AX|AL)', k)]
    with tempfile.TemporaryDirectory() as d:
        ours, theirs = os.path.join(d, 'k.asm'), os.path.join(d, 'n.asm')
        with open(ours, 'w') as f:
            f.write(''.join(k + '\n' for k, _ in cases))
        with open(theirs, 'w') as f:
            f.write('bits 16\norg 0x100\n' + ''.join(n + '\n' for _, n in cases))
        run = subprocess.run([korven, ours, os.path.join(d, 'k.com')], capture_output=True,
                             text=True)
        if run.returncode != 0 or run.stderr:
            print('korven reported:', run.stdout, run.stderr)
            return 1
        subprocess.run(['nasm', '-f', 'bin', '-w-number-overflow', '-o', os.path.join(d, 'n.com'),
                        theirs], check=True)
        a, b = disassemble(os.path.join(d, 'k.com')), disassemble(os.path.join(d, 'n.com'))
    if len(a) != len(b) or len(a) != len(cases):
        print(f'{len(cases)} statements, korven decodes to {len(a)} and NASM to {len(b)}')
        return 1
    bad = [(k, x, y) for (k, _), x, y in zip(cases, a, b) if not same(x, y)]
    for k, x, y in bad:
        print(f'FAIL {k}: korven {x!r}, NASM {y!r}')
    print(f'{len(cases) - len(bad)} passed, {len(bad)} failed')
    return 1 if bad else 0


def round_trips(korven, dis):
    """The images NASM makes of the twin sources (most of their encodings are not KORVEN's) and
    korven's own, through korven-dis and back."""
    cases = list(statements())
    problems = []
    with tempfile.TemporaryDirectory() as d:
        # Each image within the FF00h bytes a .COM program may take.
        for k in range(0, len(cases), 4000):
            part = cases[k:k + 4000]
            ours, theirs = os.path.join(d, f'k{k}.asm'), os.path.join(d, f'n{k}.asm')
            with open(ours, 'w') as f:
                f.write(''.join(c + '\n' for c, _ in part))
            with open(theirs, 'w') as f:
                f.write('bits 16\norg 0x100\n' + ''.join(n + '\n' for _, n in part))
            subprocess.run([korven, ours, os.path.join(d, f'k{k}.com')], capture_output=True,
                           check=True)
            subprocess.run(['nasm', '-f', 'bin', '-w-number-overflow', '-o',
                            os.path.join(d, f'n{k}.com'), theirs], check=True)
            for image in (f'k{k}.com', f'n{k}.com'):
                problems += round_trip(korven, dis, os.path.join(d, image), d)
    for p in problems:
        print('FAIL', p)
    print(f'{len(cases)} statements, {len(problems)} images that did not come back')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
