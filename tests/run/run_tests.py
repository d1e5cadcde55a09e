#!/usr/bin/env python3
"""korven-run against what DOS does: the probe program, DOSBox side by side, the file sandbox,
the strict 8086 and the tracer. Each test is one subcommand:

  run_tests.py probe   KORVEN KORVEN_RUN   the probe's output is probe.expected
  run_tests.py dosbox  KORVEN KORVEN_RUN   the probe and every example under DOSBox as well
  run_tests.py sandbox KORVEN KORVEN_RUN   file calls stay inside --dir
  run_tests.py strict  KORVEN KORVEN_RUN   186+ opcodes refused, the case tables' accepted
  run_tests.py trace   KORVEN KORVEN_RUN   the trace against the source and objdump, --map, --break

A tool that is missing makes a test skip (exit 77), or fail under KORVEN_CI=1.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLES = os.path.join(ROOT, "examples")
CASES = os.path.join(ROOT, "tests", "cases")

# The probe runs with these arguments and this input, and a fixed clock.
PROBE_ARGS = ["FILE1.TXT", "*.X"]
PROBE_INPUT = b"AB\rcdef"
PROBE_CLOCK = "2024-05-06T07:08:09"
PROBE_EXIT = 7

# Where DOSBox (0.74, which follows MS-DOS 5 on a 386) answers the probe differently from
# korven-run, which follows MS-DOS on an 8086: the start of the line, then DOSBox's line.
DOSBOX_DIFFERENCES = {
    # A 386 shows IOPL 3 and NT in the flags at entry; an 8086 has its four top bits set.
    "flags ": "flags 7202 ",
    # DOSBox has no entry for CALL 5: its prefix jumps to DEAD:FFFF. MS-DOS calls F01D:FEF0.
    "psp 05: ": "psp 05: EA FF FF AD DE ",
    # MS-DOS echoes what function 01h reads; DOSBox does not when the input is a file.
    "01h: ": "01h: 63 ",
    # At the end of redirected input DOSBox reports a key waiting and returns a stale byte;
    # MS-DOS reports none and returns 1Ah ("MOV AL,1AH ; ^Z if EOF").
    "end of input ": "end of input 0Bh 08h, 3Fh: FF 20 ok 0000 ",
    # DOSBox neither keeps bit 6 (not written) of an opened file's device information nor
    # refuses access code 3 with error 0Ch; it answers 0002h and error 5.
    "3Dh 4400h ": "3Dh 4400h 40h 3Dh(AL=3) 4300h: ok 0005 ok 0002 CF 0005 CF 0005 ok 0020 ",
    # DOSBox's AUX and PRN handles are the console.
    "4400h handles 3 4: ": "4400h handles 3 4: ok 80D3 ok 80D3 ",
}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL " + message)


def finish(passed):
    print("%d passed, %d failed" % (passed, len(failures)))
    return 1 if failures else 0


def skip(tool):
    if os.environ.get("KORVEN_CI") == "1":
        print("FAIL: %s not installed (required under KORVEN_CI)" % tool)
        sys.exit(1)
    print("SKIP: %s not installed" % tool)
    sys.exit(77)


def assemble(korven, source, image):
    done = subprocess.run([korven, source, image], capture_output=True, text=True)
    if done.returncode != 0 or done.stderr or "finding 0 errors and 0 warnings" not in done.stdout:
        print("cannot assemble %s:\n%s%s" % (source, done.stdout, done.stderr))
        sys.exit(1)


def run(runner, args, stdin=b"", cwd=None, timeout=60):
    return subprocess.run([runner] + args, input=stdin, capture_output=True, cwd=cwd,
                          timeout=timeout)


def run_probe(korven, runner, work):
    assemble(korven, os.path.join(HERE, "probe.asm"), os.path.join(work, "PROBE.COM"))
    done = run(runner, ["--dir", work, "--clock", PROBE_CLOCK, os.path.join(work, "PROBE.COM")] +
               PROBE_ARGS, PROBE_INPUT)
    return done


def test_probe(korven, runner):
    with tempfile.TemporaryDirectory() as work:
        done = run_probe(korven, runner, work)
        with open(os.path.join(HERE, "probe.expected"), "rb") as f:
            expected = f.read()
        if done.stdout != expected:
            fail("the probe's output differs from probe.expected:\n" +
                 diff(expected.decode("latin-1"), done.stdout.decode("latin-1")))
        if done.returncode != PROBE_EXIT:
            fail("the probe ended with %d, not %d: %s" % (done.returncode, PROBE_EXIT,
                                                          done.stderr.decode("latin-1")))
        left = sorted(os.listdir(work))
        if left != ["PROBE.COM"]:
            fail("the probe left files behind: %s" % left)
    return finish(2)


def diff(expected, actual):
    out = []
    e, a = expected.splitlines(), actual.splitlines()
    for k in range(max(len(e), len(a))):
        el = e[k] if k < len(e) else "<none>"
        al = a[k] if k < len(a) else "<none>"
        if el != al:
            out.append("  expected: %s\n  actual:   %s" % (el, al))
    return "\n".join(out)


def dos_line_differences(text):
    lines = []
    for line in text.split("\n"):
        for prefix, dosbox in DOSBOX_DIFFERENCES.items():
            if line.startswith(prefix):
                line = dosbox
        lines.append(line)
    return "\n".join(lines)


def test_dosbox(korven, runner):
    dosbox = shutil.which("dosbox")
    if dosbox is None:
        skip("dosbox")
    examples = sorted(name[:-4] for name in os.listdir(EXAMPLES) if name.endswith(".asm"))
    with tempfile.TemporaryDirectory() as work:
        drive = os.path.join(work, "c")
        os.mkdir(drive)
        # One session for all programs: each runs with its input and output redirected, and a
        # ladder of IF ERRORLEVEL lines writes its exit code. The commands are in RUN.BAT with
        # CR LF line ends; [autoexec] would overflow.
        batch = ["@ECHO OFF"]

        def add(name, args, stdin):
            with open(os.path.join(drive, name + ".IN"), "wb") as f:
                f.write(stdin)
            batch.append("%s %s < %s.IN > %s.OUT" % (name, " ".join(args), name, name))
            # A redirection applies even where IF is false, so the ladder sets a variable.
            batch.append("SET RC=0")
            batch.extend("IF ERRORLEVEL %d SET RC=%d" % (n, n) for n in range(1, 256))
            batch.append("ECHO %%RC%% > %s.RC" % name)

        assemble(korven, os.path.join(HERE, "probe.asm"), os.path.join(drive, "PROBE.COM"))
        add("PROBE", PROBE_ARGS, PROBE_INPUT)
        inputs = {}
        for name in examples:
            upper = name.upper()
            assemble(korven, os.path.join(EXAMPLES, name + ".asm"), os.path.join(drive, upper + ".COM"))
            stdin = b""
            if os.path.exists(os.path.join(EXAMPLES, name + ".in")):
                with open(os.path.join(EXAMPLES, name + ".in"), "rb") as f:
                    stdin = f.read()
            inputs[name] = stdin
            # DOSBox returns a stale byte at the end of redirected input, where a program that
            # reads to 1Ah would never stop: the file ends with the ^Z DOS text files end with.
            add(upper, [], stdin + b"\x1a")
        with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
            f.write(("\r\n".join(batch) + "\r\n").encode())
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
        started = time.time()
        try:
            subprocess.run(["timeout", "-s", "KILL", "60", dosbox, "-c", "mount c " + drive,
                            "-c", "c:", "-c", "call run.bat", "-c", "exit"], env=env,
                           capture_output=True, timeout=90)
        except subprocess.TimeoutExpired:
            pass
        print("DOSBox ran %d programs in %.1f s" % (len(examples) + 1, time.time() - started))

        def dosbox_result(name):
            out = os.path.join(drive, name + ".OUT")
            rc = os.path.join(drive, name + ".RC")
            if not os.path.exists(out) or not os.path.exists(rc):
                return None, None
            with open(out, "rb") as f, open(rc) as r:
                return f.read(), int(r.read().split()[0])

        # The probe: its expected output, with DOSBox's documented differences.
        with open(os.path.join(HERE, "probe.expected"), "rb") as f:
            expected = dos_line_differences(f.read().decode("latin-1"))
        out, rc = dosbox_result("PROBE")
        if out is None:
            fail("DOSBox did not finish the probe")
        else:
            if out.decode("latin-1") != expected:
                fail("the probe under DOSBox differs beyond the documented differences:\n" +
                     diff(expected, out.decode("latin-1")))
            if rc != PROBE_EXIT:
                fail("the probe under DOSBox ended with %s, not %d" % (rc, PROBE_EXIT))
        # The examples: korven-run's output and exit code are DOSBox's.
        scratch = os.path.join(work, "run")
        os.mkdir(scratch)
        for name in examples:
            upper = name.upper()
            mine = run(runner, [os.path.join(drive, upper + ".COM")], inputs[name], cwd=scratch)
            out, rc = dosbox_result(upper)
            if out is None:
                fail("DOSBox did not finish %s" % name)
                continue
            mine_out = mine.stdout
            if name == "upper":
                # Function 01h reads the answer "y"; DOSBox does not echo it from a file.
                mine_out = mine_out.replace(b"Continue? y", b"Continue? ", 1)
            if mine_out != out:
                fail("%s: DOSBox printed %r, korven-run %r" % (name, out[:200], mine_out[:200]))
            if rc != mine.returncode:
                fail("%s: DOSBox ended with %d, korven-run with %d" % (name, rc, mine.returncode))
    return finish(1 + 2 * len(examples))


def test_sandbox(korven, runner):
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        os.makedirs(os.path.join(root, "SUB"))
        image = os.path.join(work, "FILEOP.COM")
        assemble(korven, os.path.join(HERE, "fileop.asm"), image)
        files = {
            os.path.join(root, "INSIDE.TXT"): b"inside",
            os.path.join(root, "lower.txt"): b"lower",
            os.path.join(root, "SUB", "DEEP.TXT"): b"deep",
            os.path.join(work, "OUTSIDE.TXT"): b"secret",
        }
        for path, data in files.items():
            with open(path, "wb") as f:
                f.write(data)
        os.symlink("../OUTSIDE.TXT", os.path.join(root, "LINK.TXT"))
        os.symlink("..", os.path.join(root, "UP"))
        os.symlink(os.path.join(work, "OUTSIDE.TXT"), os.path.join(root, "ABS.TXT"))
        # The operation and path, then the output and the exit code (0, or the DOS error).
        cases = [
            ("O INSIDE.TXT", b"insideok", 0),
            ("O inside.txt", b"insideok", 0),      # DOS names are in upper case
            ("O LOWER.TXT", b"lowerok", 0),        # found without regard to case
            ("O SUB\\DEEP.TXT", b"deepok", 0),
            ("O C:\\SUB\\DEEP.TXT", b"deepok", 0),  # the root of C: is the directory
            ("O /SUB/DEEP.TXT", b"deepok", 0),
            ("O .\\INSIDE.TXT", b"insideok", 0),
            ("A INSIDE.TXT", b"insideok", 0),      # AL=82h opens; it neither creates nor empties
            ("O INSIDE.TXT", b"insideok", 0),
            ("O NOFILE.TXT", b"", 2),
            ("O NODIR\\X.TXT", b"", 3),
            ("O SUB", b"", 5),                     # a directory is no file
            ("O ..\\OUTSIDE.TXT", b"", 3),
            ("O \\..\\OUTSIDE.TXT", b"", 3),
            ("O SUB\\..\\INSIDE.TXT", b"", 3),     # ".." is refused wherever it stands
            ("O ../OUTSIDE.TXT", b"", 3),
            ("O D:\\INSIDE.TXT", b"", 3),          # only C: exists
            ("O A:INSIDE.TXT", b"", 3),
            ("O " + os.path.join(work, "OUTSIDE.TXT"), b"", 3),  # a host path stays in C:
            ("O LINK.TXT", b"", 5),                # no symbolic link is followed
            ("O ABS.TXT", b"", 5),
            ("O UP\\OUTSIDE.TXT", b"", 3),
            ("C ..\\NEW.TXT", b"", 3),
            ("C LINK.TXT", b"", 5),
            ("C UP\\NEW.TXT", b"", 3),
            ("D LINK.TXT", b"", 5),
            ("D ..\\OUTSIDE.TXT", b"", 3),
            ("D SUB", b"", 5),
            ("C NEW.TXT", b"ok", 0),
            ("O NEW.TXT", b"newok", 0),
            ("D NEW.TXT", b"ok", 0),
            ("D NEW.TXT", b"", 2),
        ]
        for command, output, status in cases:
            done = run(runner, ["--dir", root, image] + command.split(" ", 1))
            if done.stdout != output or done.returncode != status:
                fail("%s: printed %r with exit code %d, expected %r with %d %s" %
                     (command, done.stdout, done.returncode, output, status, done.stderr))
        # Nothing outside the directory changed, and nothing was created there.
        with open(os.path.join(work, "OUTSIDE.TXT"), "rb") as f:
            if f.read() != b"secret":
                fail("the file outside the directory was changed")
        if sorted(os.listdir(work)) != ["FILEOP.COM", "OUTSIDE.TXT", "root"]:
            fail("files appeared outside the directory: %s" % sorted(os.listdir(work)))
        if not os.path.islink(os.path.join(root, "LINK.TXT")):
            fail("the symbolic link was deleted")
        # Without --dir the directory is the current one.
        done = run(runner, [image, "O", "INSIDE.TXT"], cwd=root)
        if done.stdout != b"insideok":
            fail("without --dir: printed %r, expected the current directory's file" % done.stdout)
        done = run(runner, ["--dir", os.path.join(work, "missing"), image, "O", "X"])
        if done.returncode != 123 or b"missing" not in done.stderr:
            fail("a missing --dir: exit code %d, %r" % (done.returncode, done.stderr))
    return finish(len(cases) + 5)


# Instructions of the 80186 to 80386, in NASM syntax: each must stop the run with exit code 126
# and a message naming it, and run under --cpu 386.
REFUSED = [
    ("pusha", "PUSHA (80186)"),
    ("popa", "POPA (80186)"),
    ("mov bx, bounds\nmov ax, 1\nbound ax, [bx]", "BOUND (80186)"),
    ("push word 1234h\npop ax", "PUSH of an immediate (80186)"),
    ("push byte 5\npop ax", "PUSH of an immediate (80186)"),
    ("imul ax, bx, 3", "IMUL with an immediate (80186)"),
    ("imul ax, bx, 300h", "IMUL with an immediate (80186)"),
    ("mov dx, 80h\nmov di, buffer\ninsb", "INS (80186)"),
    ("mov dx, 80h\nmov si, buffer\noutsw", "OUTS (80186)"),
    ("shl ax, 3", "shift or rotate by an immediate count (80186)"),
    ("rol byte [buffer], 2", "shift or rotate by an immediate count (80186)"),
    ("enter 4, 0\nleave", "ENTER (80186)"),
    ("mov bp, sp\nleave", "LEAVE (80186)"),
    ("movzx ax, bl", "0Fh-prefixed instruction (80286 and later)"),
    ("mov eax, 1", "operand-size prefix 66h (80386)"),
    ("mov ax, [ebx]", "address-size prefix 67h (80386)"),
    ("mov ax, [fs:bx]", "FS segment prefix (80386)"),
    ("mov ax, [gs:bx]", "GS segment prefix (80386)"),
    ("rep push word 1", "PUSH of an immediate (80186)"),  # behind an 8086 prefix
    # ARPL is no instruction in real mode even on a 386, and the emulator has no INT1: under
    # --cpu 386 both are invalid opcodes.
    ("arpl [bx], ax", "ARPL (80286)", 126),
    ("int1", "INT1 (80386)", 126),
]


def test_strict(korven, runner):
    nasm, objdump = shutil.which("nasm"), shutil.which("objdump")
    if nasm is None:
        skip("nasm")
    if objdump is None:
        skip("objdump")
    passed = 0
    with tempfile.TemporaryDirectory() as work:
        for source, name, *exit_386 in REFUSED:
            path = os.path.join(work, "refused")
            with open(path + ".asm", "w") as f:
                f.write("bits 16\ncpu 386\norg 100h\n%s\nmov ax, 4c00h\nint 21h\n"
                        "bounds: dw 0, 10\nbuffer: dw 0, 0\n" % source)
            subprocess.run([nasm, "-f", "bin", "-o", path + ".com", path + ".asm"], check=True)
            done = run(runner, [path + ".com"])
            message = done.stderr.decode()
            if done.returncode != 126 or name not in message or "not an 8086 instruction" not in message:
                fail("%r: exit code %d, %r" % (source, done.returncode, message))
            done = run(runner, ["--cpu", "386", path + ".com"])
            expected = exit_386[0] if exit_386 else 0
            if done.returncode != expected or (expected == 0 and done.stderr) or \
                    b"not an 8086 instruction" in done.stderr:
                fail("%r under --cpu 386: exit code %d, %r" % (source, done.returncode, done.stderr))
            passed += 2

        # Every instruction of the case tables whose bytes objdump reads back: one image each,
        # run for one instruction. An 8086 instruction is never refused; what it does after
        # that does not matter here.
        instructions = set()
        for name in sorted(os.listdir(CASES)):
            for image in case_images(os.path.join(CASES, name)):
                path = os.path.join(work, "case.bin")
                with open(path, "wb") as f:
                    f.write(image)
                listing = subprocess.run([objdump, "-D", "-b", "binary", "-m", "i8086", path],
                                         capture_output=True, text=True, check=True).stdout
                for line in listing.splitlines():
                    m = re.match(r"\s*[0-9a-f]+:\t((?:[0-9a-f]{2} )+)\s*\t(.*)", line)
                    if m and "(bad)" not in m.group(2):
                        instructions.add(bytes.fromhex(m.group(1).replace(" ", "")))

        def accepted(code):
            path = os.path.join(work, "i%s.com" % code.hex())
            with open(path, "wb") as f:
                f.write(code + b"\x90" * 16 + b"\xcd\x20")
            done = run(runner, ["--limit", "1", path])
            return code, done.stderr.decode(errors="replace")

        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for code, message in pool.map(accepted, sorted(instructions)):
                if "not an 8086 instruction" in message or "invalid opcode" in message:
                    fail("the 8086 instruction %s is refused: %s" % (code.hex(" "), message))
                passed += 1
    print("%d instructions of the case tables accepted" % len(instructions))
    return finish(passed)


def case_images(path):
    """The images of the cases that state how objdump reads them back: pure instructions."""
    images = []
    current, has_decode = None, False
    with open(path) as f:
        lines = f.read().splitlines() + ["case end"]
    for line in lines:
        if line.startswith("case "):
            if current is not None and has_decode and current:
                images.append(bytes(current))
            current, has_decode = [], False
        elif line.startswith("bytes ") and current is not None:
            for item in line[6:].split():
                value, _, count = item.partition("*")
                current.extend([int(value, 16)] * (int(count, 16) if count else 1))
        elif line.startswith("decode "):
            has_decode = True
    return images


def normalize(text):
    """An instruction as capstone or objdump writes it, with numbers as numbers."""
    text = text.lower().replace(" ", "")
    return re.sub(r"0x[0-9a-f]+|\b\d+\b", lambda m: str(int(m.group(0), 0)), text)


def korven_statements(path):
    """The instruction statements of a source, a statement a line, with its labels: as tokens
    folded to upper case, numbers by their value."""
    statements, labels = [], {}
    with open(path) as f:
        for line in f.read().splitlines():
            tokens = line.split(";")[0].replace(",", " ").upper().split()
            while tokens and tokens[0].endswith(":"):
                labels[tokens.pop(0)[:-1]] = len(statements)
            if tokens:
                statements.append(tokens)
    return statements, labels


def korven_text(tokens):
    """A KORVEN statement with its numbers by their value: 010F and 0010F are the same."""
    return " ".join(str(int(t, 16)) if re.fullmatch(r"0[0-9A-F]*", t) else t for t in tokens)


def test_trace(korven, runner):
    objdump = shutil.which("objdump")
    if objdump is None:
        skip("objdump")
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "trace.com")
        assemble(korven, os.path.join(HERE, "trace.asm"), image)
        trace = os.path.join(work, "trace.txt")
        done = run(runner, ["--trace=" + trace, image])
        if done.returncode != 0 or done.stdout or done.stderr:
            fail("the traced program: exit code %d, %r %r" % (done.returncode, done.stdout, done.stderr))
        listing = subprocess.run([objdump, "-D", "-b", "binary", "-m", "i8086", "-M", "intel",
                                  "--adjust-vma=0x100", image], capture_output=True, text=True,
                                 check=True).stdout
        disassembly = {}
        for line in listing.splitlines():
            m = re.match(r"\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t(.*)", line)
            if m:
                disassembly[int(m.group(1), 16)] = (m.group(2).replace(" ", "").upper(),
                                                    normalize(m.group(3)))
        # The trace reads as the source was written, in KORVEN syntax; without a map a label is
        # its address. objdump says where each instruction starts and which bytes it takes.
        statements, labels = korven_statements(os.path.join(HERE, "trace.asm"))
        starts = sorted(disassembly)
        address_of = {name: starts[k] for name, k in labels.items()}
        expected_text = {}
        for k, tokens in enumerate(statements):
            tokens = ["0%X" % address_of[t] if t in address_of else t for t in tokens]
            expected_text[starts[k]] = korven_text(tokens)
        with open(trace) as f:
            lines = f.read().splitlines()
        # The program's known effect: the path through the loop, and AX, BX, CX after each step.
        path = [0x100, 0x104, 0x106, 0x108, 0x106, 0x108, 0x106, 0x108, 0x10A, 0x10C, 0x110]
        registers = [(0, 0, 3), (0, 0, 3), (3, 0, 3), (3, 0, 2), (5, 0, 2), (5, 0, 1), (6, 0, 1),
                     (6, 0, 0), (6, 6, 0), (0x4C00, 6, 0), (0x4C00, 6, 0)]
        if len(lines) != len(path):
            fail("the trace has %d lines, not %d:\n%s" % (len(lines), len(path), "\n".join(lines)))
        pattern = re.compile(r"([0-9A-F]{4}):([0-9A-F]{4}) ([0-9A-F]+) +(.+?) +AX=([0-9A-F]{4})  "
                             r"BX=([0-9A-F]{4})  CX=([0-9A-F]{4})  DX=.*IP=([0-9A-F]{4})   "
                             r"(NV|OV) (UP|DN) (EI|DI) (PL|NG) (NZ|ZR) (NA|AC) (PO|PE) (NC|CY)$")
        for k, line in enumerate(lines[:len(path)]):
            m = pattern.match(line)
            if not m:
                fail("trace line %d is not in the expected layout: %r" % (k + 1, line))
                continue
            ip = int(m.group(2), 16)
            if ip != path[k]:
                fail("trace line %d is at %04X, expected %04X" % (k + 1, ip, path[k]))
                continue
            hexbytes, _ = disassembly[ip]
            text = korven_text(m.group(4).replace(",", " ").split())
            if m.group(3) != hexbytes or text != expected_text[ip]:
                fail("trace line %d reads %s %r, objdump's bytes %s, the source %r" %
                     (k + 1, m.group(3), m.group(4), hexbytes, expected_text[ip]))
            got = tuple(int(m.group(g), 16) for g in (5, 6, 7))
            if got != registers[k]:
                fail("trace line %d: AX BX CX %s, expected %s" % (k + 1, got, registers[k]))
            following = path[k + 1] if k + 1 < len(path) else 0x112
            if int(m.group(8), 16) != following:
                fail("trace line %d: IP=%s after it, expected %04X" % (k + 1, m.group(8), following))
        if not lines[1].endswith("ZR NA PE NC") or not lines[7].endswith("NZ NA PE NC"):
            fail("the flags after XOR AX, AX or the last ADD are wrong")

        # With a map: the label before each instruction at it, and in the loop's target; a
        # break at the label by name.
        # The map is korven-list's where it is built beside korven, otherwise its entry lines.
        mapfile = os.path.join(work, "trace.map")
        lister = os.path.join(os.path.dirname(korven), "korven-list")
        if os.path.exists(lister):
            subprocess.run([lister, "-o", os.path.join(work, "listed.com"), "-m", mapfile,
                            os.path.join(HERE, "trace.asm")], check=True)
        else:
            with open(mapfile, "w") as f:
                f.write("Map of trace.asm\n\n0106  code  AGAIN\n\n0106  code  AGAIN\n")
        done = run(runner, ["--map", mapfile, "--trace", image])
        named = done.stderr.decode().splitlines()
        if named.count("AGAIN:") != 3 or not any(re.search(r" LOOP AGAIN +AX=", l) for l in named):
            fail("the trace with a map lacks the label lines or the named target:\n" +
                 "\n".join(named))
        done = run(runner, ["--map", mapfile, "--break", "AGAIN", image])
        message = done.stderr.decode()
        expected = [r"break at 1000:0106 \(AGAIN\)", r"AX=0000  BX=0000  CX=0003",
                    r"IP=0106   NV UP EI PL ZR NA PE NC", r"1000:0106 01C8  ADD AX, CX",
                    r"stack 1000:FFFE: 0000 "]
        if done.returncode != 122 or not all(re.search(p, message) for p in expected):
            fail("--break AGAIN: exit code %d, %r" % (done.returncode, message))
        for where in ["10A", "1000:010A"]:
            done = run(runner, ["--break", where, image])
            if done.returncode != 122 or "AX=0006  BX=0000  CX=0000" not in done.stderr.decode():
                fail("--break %s: exit code %d, %r" % (where, done.returncode, done.stderr))
        done = run(runner, ["--break", "NOWHERE", image])
        if done.returncode != 123 or b"--break takes" not in done.stderr:
            fail("a break at an unknown name: exit code %d, %r" % (done.returncode, done.stderr))
    return finish(len(path) + 5)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    test = sys.argv[1]
    korven, runner = (os.path.abspath(p) for p in sys.argv[2:])
    tests = {"probe": test_probe, "dosbox": test_dosbox, "sandbox": test_sandbox,
             "strict": test_strict, "trace": test_trace}
    return tests[test](korven, runner)


if __name__ == "__main__":
    sys.exit(main())
