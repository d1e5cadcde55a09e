#!/usr/bin/env python3
"""Every instruction statement korven-dis writes, for every 8086 opcode with every ModRM byte, is
the instruction objdump reads at the same address.

  objdump_agree.py KORVEN_DIS

The images hold one form every 16 bytes, padded with NOP, so that the two decoders meet again at
each form even where they would read an undocumented one differently. Only the statements
korven-dis writes as instructions are compared; what it writes as DB is bytes either way.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF1, 0xF2, 0xF3}
# Opcodes without a ModRM byte: one form each, with the filler as immediate or target.
NO_MODRM = set(range(0x04, 0x08)) | set(range(0x0C, 0x10)) | set(range(0x14, 0x18)) | \
    set(range(0x1C, 0x20)) | set(range(0x24, 0x28)) | set(range(0x2C, 0x30)) | \
    set(range(0x34, 0x38)) | set(range(0x3C, 0x40)) | set(range(0x40, 0x80)) | \
    set(range(0x90, 0xC0)) | {0xC2, 0xC3, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD4, 0xD5, 0xD6,
                              0xD7} | set(range(0xE0, 0xF0)) | set(range(0xF4, 0xF6)) | \
    set(range(0xF8, 0xFE)) | {0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A,
                              0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0xC0, 0xC1, 0xC8, 0xC9}
FILLERS = [bytes([0x34, 0x12, 0x78, 0x56]), bytes([0x00, 0x80, 0xFF, 0x7F]),
           bytes([0x0A, 0x03, 0x00, 0xF0])]

SAME = {"JZ": "JE", "JNZ": "JNE", "JC": "JB", "JNAE": "JB", "JNC": "JAE", "JNB": "JAE",
        "JNA": "JBE", "JNBE": "JA", "JNGE": "JL", "JNL": "JGE", "JNG": "JLE", "JNLE": "JG",
        "JPE": "JP", "JPO": "JNP", "SAL": "SHL", "LOOPZ": "LOOPE", "LOOPNZ": "LOOPNE",
        "FWAIT": "WAIT", "RET_": "RET", "RETF_": "RETF", "RETN": "RET", "RETW": "RET",
        "LRET": "RETF", "IRETW": "IRET", "PUSHFW": "PUSHF", "POPFW": "POPF",
        "AAM_": "AAM", "AAD_": "AAD", "LCALL": "CALL", "LJMP": "JMP", "XLATB": "XLAT"}
STRINGS = {"MOVS", "CMPS", "STOS", "LODS", "SCAS"}


def images():
    forms = []
    for op in range(256):
        if op in PREFIXES:
            continue
        for filler in FILLERS:
            if op in NO_MODRM:
                forms.append(bytes([op]) + filler)
            else:
                forms.extend(bytes([op, modrm]) + filler for modrm in range(256))
    per_image = 0xF000 // 16
    for k in range(0, len(forms), per_image):
        yield b"".join(f + b"\x90" * (16 - len(f)) for f in forms[k:k + per_image])


def number(text):
    negative = text.startswith("-")
    value = int(text.lstrip("-+"), 16 if text.lstrip("-+").lower().startswith("0x") or
                re.fullmatch(r"0[0-9A-Fa-f]*", text.lstrip("-+")) else 10)
    return (-value if negative else value) & 0xFFFFFFFF


def memory(text):
    """[BX+SI+disp] as the registers and the displacement's value."""
    inside = text[text.index("[") + 1:text.rindex("]")]
    registers, disp = [], 0
    for sign, term in re.findall(r"([+-]?)([^+-]+)", inside):
        if term.upper() in ("BX", "BP", "SI", "DI"):
            registers.append(term.upper())
        else:
            disp += -number(term) if sign == "-" else number(term)
    return "[%s%s]" % ("+".join(sorted(registers)), ("+%d" % (disp & 0xFFFF)) if disp & 0xFFFF else "")


def objdump_operand(text):
    """An operand as objdump writes it: (size, canonical text)."""
    size = ""
    m = re.match(r"(BYTE|WORD|DWORD) PTR (.*)", text, re.I)
    if m:
        size, text = m.group(1).upper(), m.group(2)
    direct = re.fullmatch(r"[ecsd]s:(0x[0-9a-f]+)", text, re.I)
    if direct:
        return size, "[%d]" % number(direct.group(1))
    text = re.sub(r"^[ecsd]s:", "", text, flags=re.I)
    if "[" in text:
        return size, memory(text)
    if re.fullmatch(r"0x[0-9a-f]+", text):
        if size:
            return size, "[%d]" % number(text)  # a direct address
        return size, str(number(text))
    if re.fullmatch(r"0x[0-9a-f]+:0x[0-9a-f]+", text):
        seg, off = text.split(":")
        return size, "%d:%d" % (number(seg), number(off))
    return size, text.upper()


def objdump_canonical(mnemonic, operands):
    mnemonic = SAME.get(mnemonic.upper(), mnemonic.upper())
    ops = [objdump_operand(o) for o in operands]
    if mnemonic in STRINGS:
        sizes = [s for s, _ in ops if s]
        return (mnemonic + ("B" if sizes and sizes[0] == "BYTE" else "W"), ())
    if mnemonic == "XLAT":
        return ("XLAT", ())
    if mnemonic == "INT3":
        return ("INT", ((None, "3"),))
    if mnemonic in ("AAM", "AAD") and not ops:
        return (mnemonic, ((None, "10"),))
    if mnemonic in ("CALL", "JMP") and ops and ops[0][0] == "DWORD":
        return (mnemonic + " FAR", ((None, ops[0][1]),))
    return (mnemonic, tuple(ops))


def korven_memory(o):
    inside = o[1:-1]
    if re.fullmatch(r"0[0-9A-F]*", inside):
        return "[%d]" % number(inside)  # a direct address
    return memory(o)


def korven_canonical(statement):
    # korven-dis names an address L and its four digits; the round trip shows the label is there.
    statement = re.sub(r"\bL([0-9A-F]{4})\b", r"0\1", statement)
    m = re.match(r"(\S+)\s*(.*)", statement)
    mnemonic, rest = m.group(1), m.group(2)
    mnemonic = SAME.get(mnemonic, mnemonic)
    operands = [o.strip() for o in rest.split(",")] if rest else []
    ops = []
    for o in operands:
        size = ""
        sm = re.match(r"(BYTE|WORD) PTR (.*)", o)
        if sm:
            size, o = sm.group(1), sm.group(2)
        if o.startswith("FAR "):
            far = o[4:]
            if far.startswith("["):
                return (mnemonic + " FAR", ((None, korven_memory(far)),))
            value = number(far)
            return (mnemonic, ((None, "%d:%d" % (value >> 16, value & 0xFFFF)),))
        if o.startswith("["):
            ops.append((size or None, korven_memory(o)))
        elif re.fullmatch(r"0[0-9A-F]*", o):
            ops.append((size or None, str(number(o))))
        else:
            ops.append((size or None, o))
    if mnemonic in ("AAM", "AAD") and not ops:
        ops = [(None, "10")]
    return (mnemonic, tuple(ops))


def agree(korven, objdump):
    (km, kops), (om, oops) = korven, objdump
    if km != om or len(kops) != len(oops):
        return False
    if km in ("TEST", "XCHG"):
        kops, oops = sorted(kops, key=lambda o: o[1]), sorted(oops, key=lambda o: o[1])
    for (ks, kt), (os_, ot) in zip(kops, oops):
        if kt != ot:
            # objdump writes a one-byte immediate of a word operation as it is
            if not (kt.isdigit() and ot.isdigit() and int(kt) == int(ot)):
                return False
        if ks and ks != os_:
            return False
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    objdump = shutil.which("objdump")
    if objdump is None:
        print("SKIP: objdump (binutils) not installed")
        return 1 if os.environ.get("KORVEN_CI") else 77
    dis = os.path.abspath(sys.argv[1])
    compared = failures = 0
    with tempfile.TemporaryDirectory() as work:
        for n, image in enumerate(images()):
            path = os.path.join(work, "forms%d.com" % n)
            with open(path, "wb") as f:
                f.write(image)
            source = subprocess.run([dis, "--linear", path], capture_output=True, text=True,
                                    check=True).stdout
            listing = subprocess.run([objdump, "-D", "-b", "binary", "-m", "i8086", "-M", "intel",
                                      "--adjust-vma=0x100", path], capture_output=True, text=True,
                                     check=True).stdout
            reads = {}
            for line in listing.splitlines():
                m = re.match(r"\s*([0-9a-f]+):\t(?:[0-9a-f]{2} )+\s*\t(\S+)\s*(.*)", line)
                if m:
                    operands = [o.strip() for o in m.group(3).split("#")[0].split(",")] \
                        if m.group(3).strip() else []
                    reads[int(m.group(1), 16)] = (m.group(2), operands)
            for line in source.splitlines():
                m = re.match(r"([A-Z][^;]*?)\s*; ([0-9A-F]{4}) ", line)
                if not m or m.group(1).startswith("DB ") or m.group(1) == "ORG 0100":
                    continue
                address = int(m.group(2), 16)
                statement = m.group(1)
                if (address - 0x100) % 16:
                    continue  # the filler, read as whatever it reads as
                compared += 1
                if address not in reads:
                    failures += 1
                    print("%04X %s: objdump starts no instruction here" % (address, statement))
                    continue
                theirs = objdump_canonical(*reads[address])
                if not agree(korven_canonical(statement), theirs):
                    failures += 1
                    if failures <= 40:
                        print("%04X %s: objdump reads %s %s" % (address, statement,
                                                                 reads[address][0],
                                                                 ",".join(reads[address][1])))
    print("%d statements compared, %d disagree" % (compared, failures))
    return 0 if failures == 0 and compared > 10000 else 1


if __name__ == "__main__":
    sys.exit(main())
