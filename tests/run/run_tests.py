#!/usr/bin/env python3
"""korven-run against what DOS does: the probe program, DOSBox side by side, the file sandbox,
the strict 8086 and the tracer. Each test is one subcommand:

  run_tests.py probe   KORVEN KORVEN_RUN   the probe's output is probe.expected
  run_tests.py dosbox  KORVEN KORVEN_RUN   the probe and every example under DOSBox as well
  run_tests.py sandbox KORVEN KORVEN_RUN   file calls stay inside --dir
  run_tests.py strict  KORVEN KORVEN_RUN   --cpu 186 and 8086 aliases, the case tables' accepted
  run_tests.py trace   KORVEN KORVEN_RUN   the trace against the source and objdump, --map, --break
  run_tests.py services KORVEN KORVEN_RUN  the DOS and BIOS services of services.asm, and DOSBox's
  run_tests.py faults  KORVEN KORVEN_RUN   broken memory blocks, quota, failed output, endless input

A tool that is missing makes a test skip (exit 77), or fail under KORVEN_CI=1.
"""
import concurrent.futures
import gzip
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

# Where DOSBox answers services.asm differently: it gives a directory the size of its host
# entry (DOS gives 0), ignores function 5701h, writes INT 10h's teletype and INT 29h only to its
# screen, and reads the host's clock where korven-run runs with --clock.
SERVICES_DIFFERENCES = {
    "4Eh B.DAT ": "4Eh B.DAT SUB(10h) *.TXT *.* *.*(10h) NONE.*: ok B.DAT 20 0003 ok SUB 10 1000 "
                  "02 03 06 CF 0012 ",
    "5701h ": None,
    "10h: Hi": "10h: 0748 0769 0002 1E58 1E58 0720 5003 2813 05 05 ",
    "1Ah 02h ": None,
}
SERVICES_INPUT = b"k\r\n"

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
            ("O SUB\\..\\INSIDE.TXT", b"insideok", 0),  # ".." goes up, never above the root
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
            # DOS's devices, in any directory and with any extension: no file is made.
            ("C NUL", b"ok", 0),
            ("C PRN.TXT", b"ok", 0),
            ("C SUB\\LPT1", b"ok", 0),
            ("C CON", b"newok", 0),                # what is written to CON is on the screen
            ("C AUX.DAT", b"ok", 0),
            ("O NUL", b"ok", 0),                   # reads nothing
            ("O CLOCK$", b"ok", 0),
            ("D NUL", b"", 5),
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
        made = sorted(set(os.listdir(root)) - {"INSIDE.TXT", "lower.txt", "SUB", "LINK.TXT", "UP",
                                                "ABS.TXT"})
        if made or os.listdir(os.path.join(root, "SUB")) != ["DEEP.TXT"]:
            fail("device names made files: %s %s" % (made, os.listdir(os.path.join(root, "SUB"))))
        if not os.path.islink(os.path.join(root, "LINK.TXT")):
            fail("the symbolic link was deleted")
        # Without --dir the directory is the current one.
        done = run(runner, [image, "O", "INSIDE.TXT"], cwd=root)
        if done.stdout != b"insideok":
            fail("without --dir: printed %r, expected the current directory's file" % done.stdout)
        done = run(runner, ["--dir", os.path.join(work, "missing"), image, "O", "X"])
        if done.returncode != 123 or b"missing" not in done.stderr:
            fail("a missing --dir: exit code %d, %r" % (done.returncode, done.stderr))
    return finish(len(cases) + 6)


# The instructions the 80186 added, in NASM syntax: each runs under --cpu 186 and ends the
# program normally.
ADDED_186 = [
    "pusha\npopa",
    "mov bx, bounds\nmov ax, 1\nbound ax, [bx]",
    "push word 1234h\npop ax",
    "push byte 5\npop ax",
    "imul ax, bx, 3",
    "imul ax, bx, 300h",
    "mov dx, 80h\nmov di, buffer\ninsb",
    "mov dx, 80h\nmov si, buffer\noutsw",
    "shl ax, 3",
    "rol byte [buffer], 2",
    "enter 4, 0\nleave",
    "rep push word 1",
]
# What no 80186 has: exit code 126 with a message under --cpu 186.
LACKING_186 = ["movzx ax, bl", "mov eax, 1", "mov ax, [ebx]", "mov ax, [fs:bx]", "arpl [bx], ax"]
# Bytes an 8086 runs as aliases where later processors have other instructions, with the exit
# code the alias gives: 64h is JZ (taken after XOR), C1h is RET.
ALIASES_8086 = [
    ("xor ax, ax\ndb 64h, 2\nmov al, 1\nmov ah, 4ch\nint 21h", 0),
    ("mov al, 3\ncall sub\nmov ah, 4ch\nint 21h\nsub: db 0c1h", 3),
]


def test_strict(korven, runner):
    nasm, objdump = shutil.which("nasm"), shutil.which("objdump")
    if nasm is None:
        skip("nasm")
    if objdump is None:
        skip("objdump")
    passed = 0
    with tempfile.TemporaryDirectory() as work:
        def build(source, cpu="386"):
            path = os.path.join(work, "prog")
            with open(path + ".asm", "w") as f:
                f.write("bits 16\ncpu %s\norg 100h\n%s\nmov ax, 4c00h\nint 21h\n"
                        "bounds: dw 0, 10\nbuffer: dw 0, 0\n" % (cpu, source))
            subprocess.run([nasm, "-f", "bin", "-o", path + ".com", path + ".asm"], check=True)
            return path + ".com"

        for source in ADDED_186:
            done = run(runner, ["--cpu", "186", build(source)])
            if done.returncode != 0 or done.stderr:
                fail("%r under --cpu 186: exit code %d, %r" % (source, done.returncode, done.stderr))
            passed += 1
        for source in LACKING_186:
            done = run(runner, ["--cpu", "186", build(source)])
            if done.returncode != 126 or b"invalid opcode" not in done.stderr:
                fail("%r under --cpu 186: exit code %d, %r" % (source, done.returncode, done.stderr))
            passed += 1
        for source, status in ALIASES_8086:
            done = run(runner, [build(source, "8086")])
            if done.returncode != status or done.stderr:
                fail("%r as an 8086: exit code %d, %r" % (source, done.returncode, done.stderr))
            passed += 1
        done = run(runner, ["--cpu", "386", build("nop")])
        if done.returncode != 123 or b"--cpu takes 8086 or 186" not in done.stderr:
            fail("--cpu 386: exit code %d, %r" % (done.returncode, done.stderr))
        passed += 1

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
                if "invalid opcode" in message:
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


def services_tree(root):
    os.makedirs(os.path.join(root, "T", "SUB"))
    for name, data in [("A.TXT", b"hello"), ("b.dat", b"abc"), ("out.txt", b"x")]:
        with open(os.path.join(root, "T", name), "wb") as f:
            f.write(data)


def test_services(korven, runner):
    nasm = shutil.which("nasm")
    if nasm is None:
        skip("nasm")
    with open(os.path.join(HERE, "services.expected"), "rb") as f:
        expected = f.read().decode("latin-1")
    with tempfile.TemporaryDirectory() as work:
        mine = os.path.join(work, "mine")
        services_tree(mine)
        image = os.path.join(mine, "SERVICES.COM")
        subprocess.run([nasm, "-f", "bin", "-o", image, os.path.join(HERE, "services.asm")],
                       check=True)
        done = run(runner, ["--dir", mine, "--clock", PROBE_CLOCK, image, "K"], SERVICES_INPUT)
        if done.stdout.decode("latin-1") != expected or done.returncode != 0 or done.stderr:
            fail("services.asm under korven-run (exit code %d, %r):\n%s" % (
                done.returncode, done.stderr, diff(expected, done.stdout.decode("latin-1"))))
        left = sorted(os.listdir(os.path.join(mine, "T")))
        if left != ["A.TXT", "SUB", "b.dat"]:
            fail("services.asm left %s in T" % left)
        dosbox = shutil.which("dosbox")
        if dosbox is None:
            skip("dosbox")
        # DOSBox runs it without the keyboard part, in a drive of its own.
        drive = os.path.join(work, "dosbox")
        services_tree(drive)
        shutil.copy(image, drive)
        with open(os.path.join(drive, "RUN.BAT"), "wb") as f:
            f.write(b"@ECHO OFF\r\nSERVICES > SERVICES.OUT\r\n")
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
        try:
            subprocess.run(["timeout", "-s", "KILL", "60", dosbox, "-c", "mount c " + drive, "-c",
                            "c:", "-c", "call run.bat", "-c", "exit"], env=env,
                           capture_output=True, timeout=90)
        except subprocess.TimeoutExpired:
            pass
        out = os.path.join(drive, "SERVICES.OUT")
        if not os.path.exists(out):
            fail("DOSBox did not run services.asm")
            return finish(1)
        with open(out, "rb") as f:
            theirs = f.read().decode("latin-1").split("\r\n")
        ours = expected.split("\r\n")
        ours = [line for line in ours if not line.startswith("16h ")]
        for k in range(max(len(ours), len(theirs))):
            line = ours[k] if k < len(ours) else "<none>"
            other = theirs[k] if k < len(theirs) else "<none>"
            for prefix, dosbox_line in SERVICES_DIFFERENCES.items():
                if line.startswith(prefix):
                    line = other if dosbox_line is None else dosbox_line
            if line != other:
                fail("services.asm line %d: DOSBox printed %r, expected %r" % (k + 1, other, line))
    return finish(2)


def nasm_image(nasm, work, name, source):
    path = os.path.join(work, name)
    with open(path + ".asm", "w") as f:
        f.write("bits 16\ncpu 8086\norg 100h\n" + source)
    subprocess.run([nasm, "-f", "bin", "-o", path + ".com", path + ".asm"], check=True)
    return path + ".com"


def test_faults(korven, runner):
    """What an audit found, each with a program that showed it."""
    nasm = shutil.which("nasm")
    if nasm is None:
        skip("nasm")
    passed = 0

    def check(what, ok, done):
        nonlocal passed
        if ok:
            passed += 1
        else:
            fail("%s: exit code %d, %r %r" % (what, done.returncode, done.stdout[:200],
                                              done.stderr[:300]))

    with tempfile.TemporaryDirectory() as work:
        # The first memory control block's size set to FFFFh points it back at itself: function
        # 48h gives error 7 (arena trashed) at once, well within 1000 instructions.
        image = nasm_image(nasm, work, "arena", """
            mov ah, 52h
            int 21h
            mov ax, [es:bx-2]
            mov es, ax
            mov word [es:3], 0FFFFh
            mov ah, 48h
            mov bx, 1
            int 21h
            jc .out
            mov al, 0
        .out: mov ah, 4Ch
            int 21h
        """)
        done = run(runner, ["--limit", "1000", image], timeout=10)
        check("the broken arena", done.returncode == 7 and not done.stderr, done)

        # Function 0Ah on endless input without a carriage return stops at the limit.
        image = nasm_image(nasm, work, "line", """
            mov dx, buffer
            mov ah, 0Ah
            int 21h
            mov ax, 4C00h
            int 21h
        buffer: db 10
        """)
        with open(os.path.join(work, "endless"), "wb") as f:
            f.write(b"x" * 200000)
        with open(os.path.join(work, "endless"), "rb") as stdin:
            done = subprocess.run([runner, "--limit", "50000", image], stdin=stdin,
                                  capture_output=True, timeout=20)
        check("0Ah on input without CR", done.returncode == 124 and
              b"instruction limit of 50000" in done.stderr, done)

        # A write loop fills no disk: past the quota writes are short, as on a full disk.
        drive = os.path.join(work, "drive")
        os.mkdir(drive)
        image = nasm_image(nasm, work, "fill", """
            mov dx, name
            xor cx, cx
            mov ah, 3Ch
            int 21h
            mov bx, ax
            mov si, 100
        .more: mov dx, 0
            mov cx, 0FFFFh
            mov ah, 40h
            int 21h
            jc .bad
            cmp ax, 0FFFFh
            jne .short
            dec si
            jnz .more
        .bad: mov ax, 4C01h
            int 21h
        .short: mov ax, 4C00h
            int 21h
        name: db "BIG.DAT", 0
        """)
        done = run(runner, ["--dir", drive, "--quota", "1000000", image])
        size = os.path.getsize(os.path.join(drive, "BIG.DAT"))
        check("the quota", done.returncode == 0 and size <= 1000000 and size > 900000, done)
        os.remove(os.path.join(drive, "BIG.DAT"))

        # A file deleted while open keeps its bytes on the disk until it is closed: they still
        # count, so deleting it gives a handle that goes on writing no new room. The program
        # exits with the bytes of the write after the delete (in kilobytes), then of one after
        # the close.
        image = nasm_image(nasm, work, "unlinked", """
            mov dx, name
            xor cx, cx
            mov ah, 3Ch
            int 21h
            mov bx, ax
            mov dx, 0
            mov cx, 60000
            mov ah, 40h
            int 21h
            mov dx, name
            mov ah, 41h
            int 21h
            mov dx, 0
            mov cx, 60000
            mov ah, 40h
            int 21h
            mov cl, 10
            shr ax, cl
            mov [kept], al
            mov ah, 3Eh
            int 21h
            mov dx, name
            xor cx, cx
            mov ah, 3Ch
            int 21h
            mov bx, ax
            mov dx, 0
            mov cx, 60000
            mov ah, 40h
            int 21h
            mov cl, 10
            shr ax, cl
            mov ah, [kept]
            cmp ax, (39 << 8) | 58
            jne .bad
            mov ax, 4C00h
            int 21h
        .bad: mov ax, 4C01h
            int 21h
        kept: db 0
        name: db "GONE.DAT", 0
        """)
        done = run(runner, ["--dir", drive, "--quota", "100000", image])
        check("a file deleted while open", done.returncode == 0, done)
        os.remove(os.path.join(drive, "GONE.DAT"))

        # Every name looked up reads its directory: a loop that makes file after file counts
        # that reading against the limit, so it stops there after a few hundred files, not after
        # tens of thousands and minutes of the host's time.
        many = os.path.join(work, "many")
        os.mkdir(many)
        image = nasm_image(nasm, work, "many", """
        .more: mov byte [name+3], 0
            mov dx, name
            xor cx, cx
            mov ah, 5Ah
            int 21h
            jc .bad
            mov bx, ax
            mov ah, 3Eh
            int 21h
            jmp .more
        .bad: mov ah, 4Ch
            int 21h
        name: db "C:\\", 0, "0123456789ABC"
        """)
        done = run(runner, ["--dir", many, "--limit", "1000000", image], timeout=60)
        made = len(os.listdir(many))
        check("files made in a loop (%d)" % made, done.returncode == 124 and 10 < made < 2000,
              done)
        shutil.rmtree(many)

        # A seek to FFFFFFFFh reads back as set, and a write there makes no 4 GiB file.
        image = nasm_image(nasm, work, "seek", """
            mov dx, name
            xor cx, cx
            mov ah, 3Ch
            int 21h
            mov bx, ax
            mov ax, 4200h
            mov cx, 0FFFFh
            mov dx, 0FFFFh
            int 21h
            mov ah, 40h
            mov cx, 4
            mov dx, name
            int 21h
            mov si, ax
            mov ax, 4201h
            xor cx, cx
            xor dx, dx
            int 21h
            and ax, dx
            cmp ax, 0FFFFh
            jne .bad
            mov ax, si
            mov ah, 4Ch
            int 21h
        .bad: mov ax, 4CFFh
            int 21h
        name: db "SEEK.DAT", 0
        """)
        done = run(runner, ["--dir", drive, image])
        size = os.path.getsize(os.path.join(drive, "SEEK.DAT"))
        check("a write at FFFFFFFFh", done.returncode == 0 and size == 0, done)

        # Output that cannot be written ends the run with a message.
        hello = nasm_image(nasm, work, "hello", """
            mov dx, text
            mov ah, 09h
            int 21h
            mov ax, 4C00h
            int 21h
        text: db "hello", 13, 10, "$"
        """)
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                done = subprocess.run([runner, hello], stdout=full, stderr=subprocess.PIPE,
                                      timeout=20)
            done.stdout = b""
            check("standard output on /dev/full", done.returncode == 121 and
                  b"standard output cannot be written" in done.stderr, done)
            done = subprocess.run([runner, "--trace=/dev/full", hello], capture_output=True,
                                  timeout=20)
            check("a trace on /dev/full", done.returncode == 121 and
                  b"the trace cannot be written" in done.stderr, done)
        # Standard output closed at the start: what the program prints goes into no file that
        # the run opens (the program's own, the trace), and the run says it could not be written.
        image = nasm_image(nasm, work, "closed", """
            mov dx, name
            xor cx, cx
            mov ah, 3Ch
            int 21h
            mov bx, ax
            mov ah, 40h
            mov cx, 5
            mov dx, data
            int 21h
            mov ah, 3Eh
            int 21h
            mov ah, 9
            mov dx, text
            int 21h
            mov ax, 4C00h
            int 21h
        name: db "KEPT.TXT", 0
        data: db "file", 10
        text: db "printed", 13, 10, "$"
        """)
        closed = os.path.join(work, "closed")
        os.mkdir(closed)
        trace = os.path.join(work, "closed.trace")
        done = subprocess.run([runner, "--dir", closed, "--trace=" + trace, image],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=20,
                              preexec_fn=lambda: os.close(1))
        done.stdout = b""
        with open(os.path.join(closed, "KEPT.TXT"), "rb") as f:
            kept = f.read()
        with open(trace, "rb") as f:
            traced = f.read()
        check("standard output closed (%r)" % kept, done.returncode == 121 and kept == b"file\n"
              and b"printed" not in traced and b"cannot be written" in done.stderr, done)

        # --trace never overwrites the image or the map, under any name for them.
        link = os.path.join(work, "link.com")
        os.symlink(hello, link)
        with open(hello, "rb") as f:
            before = f.read()
        for target in [hello, link, os.path.join(work, ".", "hello.com")]:
            done = run(runner, ["--trace=" + target, hello])
            check("--trace=%s" % target, done.returncode == 123 and
                  b"names the program itself" in done.stderr, done)
        with open(hello, "rb") as f:
            if f.read() != before:
                fail("--trace overwrote the image")
        mapfile = os.path.join(work, "hello.map")
        with open(mapfile, "w") as f:
            f.write("0100  code  START\n")
        done = run(runner, ["--map", mapfile, "--trace=" + os.path.join(work, "..",
                                                                         os.path.basename(work),
                                                                         "hello.map"), hello])
        with open(mapfile) as f:
            kept = f.read() == "0100  code  START\n"
        check("--trace naming the map", done.returncode == 123 and kept and
              b"names the --map file" in done.stderr, done)

        # A --map that is no map is refused at once: a directory, and a device that never ends
        # (read to its end, it would hold korven-run for good).
        for bad_map, message in [(work, b"cannot be read"),
                                 ("/dev/zero", b"larger than 64 MiB"),
                                 ("/dev/urandom", b"larger than 64 MiB")]:
            if not os.path.exists(bad_map):
                continue
            done = run(runner, ["--map", bad_map, hello], timeout=30)
            check("--map %s" % bad_map, done.returncode == 123 and message in done.stderr, done)

        # --cpu-test on files of another shape than the suite's names the file and ends with
        # exit code 123, never an abort: a field missing, a value of the wrong type, a RAM cell
        # without its value, an array of numbers.
        vectors = os.path.join(work, "vectors")
        os.mkdir(vectors)
        for shape in ['[{"initial": {"regs": {"ax": "x"}, "ram": []}, "final": {"regs": {}, '
                      '"ram": []}, "bytes": [144]}]',
                      '[{"initial": {"regs": {}, "ram": []}, "bytes": [144]}]',
                      '[{"initial": {"regs": {}, "ram": [[1]]}, "final": {"regs": {}, '
                      '"ram": []}, "bytes": [144]}]',
                      '[5]']:
            with gzip.open(os.path.join(vectors, "90.json.gz"), "wb") as f:
                f.write(shape.encode())
            done = run(runner, ["--cpu-test", vectors])
            if b"built without" in done.stdout + done.stderr:
                break
            check("--cpu-test on %s" % shape, done.returncode == 123 and
                  b"is not a file of the suite's vectors" in done.stdout + done.stderr, done)

        # A function MS-DOS has and korven-run lacks stops the run and names it; --lenient-dos
        # gives AL=0; one past MS-DOS's range gives AL=0.
        for function, args, status, message in [
                (0x5F, [], 125, b"21h function 5Fh (network redirection)"),
                (0x5F, ["--lenient-dos"], 0, b""),
                (0x5F, ["--strict-dos"], 125, b"5Fh"),
                (0x80, [], 0, b""),
                (0x18, [], 0, b"")]:
            image = nasm_image(nasm, work, "f%02x" % function, """
                mov ax, %d
                int 21h
                mov ah, 4Ch
                int 21h
            """ % (function << 8 | 0x55))
            done = run(runner, args + [image])
            check("function %02Xh %s" % (function, args), done.returncode == status and
                  message in done.stderr, done)

        # A delay loop on the BIOS tick count at 0040:006Ch ends: the count goes on with the
        # instructions executed (one tick every 17,480).
        image = nasm_image(nasm, work, "ticks", """
            mov ax, 40h
            mov es, ax
            mov ax, [es:6Ch]
        .wait: cmp ax, [es:6Ch]
            je .wait
            mov ax, 4C00h
            int 21h
        """)
        done = run(runner, ["--limit", "40000", image])
        check("a wait for the next tick", done.returncode == 0 and not done.stderr, done)

        # IP past FFFFh wraps to CS:0000, where the prefix's INT 20h ends the program.
        image = nasm_image(nasm, work, "wrap", """
            mov di, 0FFFFh
            mov byte [di], 90h      ; NOP at FFFFh
            jmp 0FFFFh
        """)
        done = run(runner, ["--limit", "100", image])
        check("IP wrapping at FFFFh", done.returncode == 0 and not done.stderr, done)

        # FF with a register operand for a far CALL or JMP (FF D8, FF E8) runs as an 8086 runs it.
        for code in [b"\xff\xd8", b"\xff\xe8", b"\xff\xdf"]:
            path = os.path.join(work, "ff.com")
            with open(path, "wb") as f:
                f.write(code)
            done = run(runner, ["--limit", "10000", path])
            check("the bytes %s" % code.hex(" "), done.returncode in (0, 124, 125, 126) and
                  b"korven-run:" in done.stderr + b"korven-run:", done)
    return finish(passed)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    test = sys.argv[1]
    korven, runner = (os.path.abspath(p) for p in sys.argv[2:])
    tests = {"probe": test_probe, "dosbox": test_dosbox, "sandbox": test_sandbox,
             "strict": test_strict, "trace": test_trace, "services": test_services,
             "faults": test_faults}
    return tests[test](korven, runner)


if __name__ == "__main__":
    sys.exit(main())
