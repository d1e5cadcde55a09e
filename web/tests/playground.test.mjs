// The playground in a real browser: what a person types, sees, runs and shares.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test as nodeTest } from "node:test";

import {
  artifacts,
  assembled,
  bytesOfHexPane,
  editorText,
  examplesDir,
  korvenImage,
  korvenListOutput,
  korvenRunOutput,
  korvenTrace,
  korvenWords,
  openPage,
  skipReason,
  startBrowser,
  startServer,
  typeSource,
} from "./harness.mjs";

const examples = fs
  .readdirSync(examplesDir)
  .filter((f) => f.endsWith(".asm"))
  .sort()
  .map((file) => ({ file, source: fs.readFileSync(path.join(examplesDir, file), "utf8") }));

const opened = [];
let server, browser;

async function open(fragment) {
  const p = await openPage(browser, server.address, fragment);
  opened.push(p);
  return p;
}

async function paneText(page, pane, id) {
  await page.click(`#tabs button[data-pane="${pane}"]`);
  return page.textContent(`#${id}`);
}

// Types a source of its own: the menu says "(your own)", and the page names it program.asm.
async function typeOwn(page, source) {
  await page.selectOption("#examples", "");
  await typeSource(page, source);
}

async function run(page, input) {
  await page.fill("#stdin", input);
  await page.click("#run");
  await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 60000 });
  return {
    console: await page.textContent("#console"),
    exitCode: await page.textContent("#exit-code"),
    status: await page.textContent("#status"),
  };
}

// The bytes the program wrote, as the page received them.
const written = (page) => page.evaluate(() => window.korvenPlayground.written());

// The registers the debugger shows, by name: { AX: "0000", ... }.
async function registers(page) {
  const cells = await page.locator("#registers .register").allTextContents();
  return Object.fromEntries(cells.map((c) => c.split(" ")));
}

// Clicks a debugger button by its name and waits until the debugger has stopped again.
async function debugClick(page, name) {
  const stops = await page.evaluate(() => Number(document.body.dataset.stops || 0));
  await page.getByRole("button", { name, exact: true }).click();
  await page.waitForFunction((n) => Number(document.body.dataset.stops || 0) > n, stops, { timeout: 30000 });
}

// Clicks the breakpoint gutter level with the line's number, as a person does.
async function gutterClick(page, line) {
  await page.evaluate((n) => {
    const { view } = window.korvenPlayground;
    view.dispatch({ effects: window.korvenPlayground.scrollTo(view.state.doc.line(n).from) });
  }, line);
  const number = page.locator(".cm-lineNumbers .cm-gutterElement", { hasText: new RegExp(`^${line}$`) });
  const at = await number.boundingBox();
  const gutter = await page.locator(".cm-breakpoints").boundingBox();
  await page.mouse.click(gutter.x + gutter.width / 2, at.y + at.height / 2);
}

// The source line of each address where an instruction starts, from korven-list's listing.
function listingLines(listing) {
  const lines = new Map();
  for (const row of listing.split("\n")) {
    const m = row.match(/^ *(\d+) ([0-9A-F]{4}) [0-9A-F]+/);
    if (m && !lines.has(Number.parseInt(m[2], 16))) lines.set(Number.parseInt(m[2], 16), Number(m[1]));
  }
  return { lines };
}

const editorLine = (source, n) => source.split("\n")[n - 1];

// Every test skips, each saying why, when there is no browser to run it in.
const test = (name, body) => nodeTest(name, { skip: skipReason || false }, body);

describe("the playground", () => {
  before(async () => {
    if (skipReason) return;
    server = await startServer();
    browser = await startBrowser();
  });

  after(async () => {
    await browser?.close();
    server?.stop();
  });

  test("each example typed shows korven's image, korven-list's listing and map", async () => {
    const { page } = await open();
    for (const { file, source } of examples) {
      await typeOwn(page, source);
      const expected = korvenListOutput("program.asm", source);
      assert.deepEqual(bytesOfHexPane(await paneText(page, "hex", "hex")), korvenImage("program.asm", source), file);
      assert.equal(await paneText(page, "listing", "listing"), expected.listing, file);
      assert.equal(await paneText(page, "map", "map"), expected.map, file);
      assert.deepEqual(expected.diagnostics, [], `${file} assembles cleanly`);
      assert.equal(await page.locator("#diagnostics li").count(), 0, file);
    }
  });

  // The highlighting reads tokens as the scanner does. Each entry: the text of a token (or of a
  // stretch of quoted text or a comment) and the class it must have, in the order of the source.
  test("highlighting: the language's own words and its tricky tokens", async () => {
    const words = JSON.parse(execFileSync(korvenWords, { encoding: "utf8" }));
    const { page } = await open();
    const all = [
      ...words.mnemonics.map((w) => [w, "kv-mnemonic"]),
      ...words.registers.map((w) => [w, "kv-register"]),
      ...words.keywords.map((w) => [w, "kv-keyword"]),
      ...words.directives.map((w) => [w, "kv-directive"]),
    ];
    const tricky = [
      ["START:", "kv-label"], ["MOV", "kv-mnemonic"], ["ax", "kv-register"], ["[", "kv-bracket"],
      ["BX", "kv-register"], ["+", "kv-bracket"], ["SI", "kv-register"], ["+", "kv-bracket"],
      ["010", "kv-number"], ["]", "kv-bracket"], ["; c", "kv-comment"],
      ["DB", "kv-directive"], ["MSG", "kv-variable"], ['"a, b', "kv-string"], ["; c", "kv-comment"],
      ['d"', "kv-string"], ["MOV", "kv-mnemonic"], ["AL", "kv-register"], ["0ff", "kv-not-hex"],
      ["RET_", "kv-mnemonic"], ["04", "kv-number"], ["JMP", "kv-mnemonic"], ["START", "kv-name"],
      ["CS:", "kv-mnemonic"], ["MOV", "kv-mnemonic"], ["WORD", "kv-keyword"], ["PTR", "kv-keyword"],
      ["[", "kv-bracket"], ["TABLE", "kv-name"], ["]", "kv-bracket"], ["0FFFF", "kv-number"],
      ["DB", "kv-directive"], ["DUP", "kv-directive"], ["010", "kv-number"],
    ];
    const sources = [
      [all.map(([w]) => w).join(" ") + "\n", all],
      ['START: MOV ax,[BX+SI+010] ; c\nDB MSG "a, b; c\nd"\nMOV AL, 0ff\nRET_ 04\nJMP START\n' +
        "CS: MOV WORD PTR [TABLE], 0FFFF\nDB DUP 010\n", tricky],
    ];
    for (const [source, expected] of sources) {
      await typeOwn(page, source);
      const seen = await page.$$eval(".cm-line span", (spans) =>
        spans.filter((s) => /\bkv-/.test(s.className)).map((s) => [s.textContent, s.className]));
      assert.deepEqual(seen, expected);
    }
  });

  // Each source puts its diagnostics on lines that korven itself would number otherwise (a
  // statement that ends its line is reported with the next line there).
  // `tokens`: the text each diagnostic's underline covers, the token its message is about.
  const faulty = [
    { name: "an error at the end of a line", source: "NOP\nMOV AX, [BX+CX]\nNOP\n", tokens: ["[BX+CX]"] },
    { name: "an error and a warning", source: "START: MOV AX, 01\nMOV CS, 01\n\nJMP START\nXLATB\nNOP\n", tokens: ["01", "XLATB"] },
    { name: "a statement over two lines", source: "; two lines, one statement\nMOV\nES, 05\nNOP\n", tokens: ["05"] },
    { name: "after text that is not ASCII", source: 'DB T "caf\u00e9 \u2554\u2550"\nMOV CS, 01\nNOP\n', tokens: ["01"] },
  ];
  for (const { name, source, tokens } of faulty) {
    test(`diagnostics on the statement's line, and a click goes there: ${name}`, async () => {
      const { page } = await open();
      await typeOwn(page, source);
      const expected = korvenListOutput("program.asm", source).diagnostics;
      assert.ok(expected.length > 0, "the source has diagnostics");
      const items = page.locator("#diagnostics button");
      assert.deepEqual(await items.allTextContents(), expected);
      assert.deepEqual(await page.$$eval(".cm-lintRange", (marks) => marks.map((m) => m.textContent)), tokens);
      // korven-list writes no image for a source with errors; the page neither runs nor saves one.
      assert.deepEqual([await page.isDisabled("#run"), await page.isDisabled("#download")], [true, true]);
      // The gutter's marker stands level with each underlined token (on the statement's line, or
      // on the next one where the statement goes on there).
      const marker = page.locator(".cm-gutter-lint .cm-gutterElement").filter({ has: page.locator(".cm-lint-marker") });
      const ys = await Promise.all((await marker.all()).map(async (m) => (await m.boundingBox()).y));
      const underlined = await page.$$eval(".cm-lintRange", (marks) => marks.map((m) => m.closest(".cm-line").getBoundingClientRect().y));
      for (const y of underlined) assert.ok(ys.some((m) => Math.abs(m - y) < 1), `a marker level with ${y}: ${ys}`);
      for (let k = 0; k < expected.length; k++) {
        const line = Number(expected[k].match(/^program\.asm:(\d+):/)[1]);
        // The cursor starts at the end of the typed text, away from the line.
        await page.keyboard.press("Control+End");
        await items.nth(k).click();
        assert.equal(await page.textContent(".cm-activeLineGutter"), String(line));
        assert.ok(await page.evaluate(() => document.activeElement.classList.contains("cm-content")), "the editor has the focus");
      }
    });
  }

  // Blocks of DUP that add up to 1.3 GB, more than the page's assembler may take: the run stops
  // with korven's own message, and nothing of it or of the source before it stays on the page.
  test("a source that runs out of memory shows korven's message and no result; the next one assembles", async () => {
    const { page } = await open();
    await typeOwn(page, faulty[1].source);
    assert.ok((await page.locator("#diagnostics li").count()) > 0, "the diagnostics to be cleared");
    // Pasted at the end, under the lines with diagnostics; typed, half a megabyte of text would
    // take the browser minutes.
    const huge = "DW DUP 04000\n".repeat(40000);
    await page.evaluate((text) => {
      const { view } = window.korvenPlayground;
      const end = view.state.doc.length;
      view.dispatch({ changes: { from: end, insert: text }, userEvent: "input.paste" });
    }, huge);
    await page.waitForFunction(() => /^Not assembled/.test(document.getElementById("status").textContent), null, {
      timeout: 30000,
    });
    assert.equal(await editorText(page), faulty[1].source + huge);
    assert.equal(await page.textContent("#status"), "Not assembled: Memory allocation error!");
    assert.equal(await page.textContent("#summary"), "not assembled: Memory allocation error!");
    assert.equal(await page.isVisible("#summary"), true);
    for (const [pane, id] of [["hex", "hex"], ["listing", "listing"], ["map", "map"]]) {
      assert.equal(await paneText(page, pane, id), "", `the ${pane} pane`);
    }
    assert.equal(await page.locator("#diagnostics li").count(), 0);
    assert.equal(await page.locator(".cm-lint-marker").count(), 0, "markers of the source before");
    assert.deepEqual([await page.isDisabled("#run"), await page.isDisabled("#download")], [true, true]);

    const hello = examples.find((e) => e.file === "hello.asm").source;
    await typeOwn(page, hello);
    assert.deepEqual(bytesOfHexPane(await paneText(page, "hex", "hex")), korvenImage("program.asm", hello));
    assert.equal(await page.textContent("#status"), "");
    assert.equal(await page.textContent("#summary"), "0 errors, 0 warnings; " + korvenImage("program.asm", hello).length + " bytes");
    assert.equal(await page.isEnabled("#run"), true);
  });

  test("Run: hello prints its greeting, the exit code shows, the download is the image", async () => {
    const { page } = await open();
    assert.equal(await editorText(page), examples.find((e) => e.file === "hello.asm").source, "hello is the first program");
    const outcome = await run(page, "");
    assert.equal(outcome.console, "Hello, world!\n", outcome.status);
    assert.equal(outcome.exitCode, "Exit code 0");
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "playground.png") });

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    assert.equal(download.suggestedFilename(), "hello.com");
    assert.deepEqual(fs.readFileSync(await download.path()), korvenImage("hello.asm", await editorText(page)));
  });

  // Each example from the menu, with the input the menu puts in the box (NAME.in), against
  // korven-run on the same image and input: the same bytes written and the same exit code.
  test("Run: every example writes what korven-run writes, byte for byte, and exits as it does", async () => {
    const { page } = await open();
    for (const { file, source } of examples) {
      const name = file.replace(/\.asm$/, "");
      await page.selectOption("#examples", file);
      await assembled(page);
      const inFile = path.join(examplesDir, `${name}.in`);
      const input = fs.existsSync(inFile) ? fs.readFileSync(inFile, "utf8") : "";
      assert.equal(await page.inputValue("#stdin"), input, file);
      const expected = korvenRunOutput(korvenImage(file, source), input);
      assert.equal(expected.stderr, "", `${file} writes nothing to standard error`);
      await page.click("#run");
      await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 60000 });
      assert.deepEqual(Buffer.from(await written(page)), expected.stdout, file);
      assert.equal(await page.textContent("#exit-code"), `Exit code ${expected.status}`, file);
    }
  });

  // Small programs that read their input each way DOS offers, run with the stdin box filled and
  // with the keys typed into the console; korven-run, given the same bytes in a file, writes what
  // the page must write.
  const PRINT_LINE = "MOV DX, BUF\nMOV AH, 0A\nINT 021\nMOV DX, LB\nMOV AH, 09\nINT 021\n" +
    "MOV AH, 040\nMOV BX, 01\nXOR CH, CH\nMOV CL, [BUF+01]\nMOV DX, BUF\nADD DX, 02\nINT 021\n" +
    "MOV DX, RB\nMOV AH, 09\nINT 021\nMOV AX, 04C00\nINT 021\n" +
    'DB LB "[$"\nDB RB "]$"\nDB BUF 040\nDB DUP 042\n';
  // Reads handle 0 ten bytes at a time, writing each count (as a digit) and the bytes, up to the
  // read that returns nothing.
  const READ_ALL = "AGAIN: MOV AH, 03F\nXOR BX, BX\nMOV CX, 0A\nMOV DX, BUF\nINT 021\n" +
    "PUSH AX\nMOV DL, AL\nADD DL, 030\nMOV AH, 02\nINT 021\nPOP CX\nJCXZ DONE\n" +
    "MOV AH, 040\nMOV BX, 01\nMOV DX, BUF\nINT 021\nJMP AGAIN\nDONE: MOV AX, 04C00\nINT 021\n" +
    "DB BUF 00\nDB DUP 010\n";
  // INT 16h: waits for each key and prints it, up to a "q".
  const BIOS_KEYS = "NEXT: MOV AH, 00\nINT 016\nMOV DL, AL\nMOV AH, 02\nINT 021\nCMP DL, 071\nJNE NEXT\n" +
    "MOV AX, 04C00\nINT 021\n";

  test("input: 0Ah with the box and with typed keys, 3Fh at the end of the input, 01h's echo, INT 16h", async () => {
    const { page } = await open();
    const cases = [
      { source: PRINT_LINE, box: "hello\n" },
      { source: PRINT_LINE, keys: "hello\r" },
      { source: READ_ALL, box: "abc\nline two\n" },
      { source: examples.find((e) => e.file === "upper.asm").source, keys: "n" },
      { source: BIOS_KEYS, keys: "abq" },
    ];
    for (const c of cases) {
      await typeOwn(page, c.source);
      const expected = korvenRunOutput(korvenImage("program.asm", c.source), c.box ?? c.keys);
      await page.fill("#stdin", c.box ?? "");
      await page.click("#run");
      if (c.keys !== undefined) {
        // Typed once the program waits, one key at a time, as a person types.
        await page.waitForFunction(() => document.body.dataset.run === "waiting", null, { timeout: 30000 });
        await page.click("#console");
        for (const key of c.keys) await page.keyboard.press(key === "\r" ? "Enter" : key);
      }
      await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 30000 });
      const label = JSON.stringify(c.box ?? c.keys);
      assert.deepEqual(Buffer.from(await written(page)), expected.stdout, label);
      assert.equal(await page.textContent("#exit-code"), `Exit code ${expected.status}`, label);
    }
  });

  test("Run: output shows while the program runs and stays after Stop; the limit ends an endless loop", async () => {
    const { page } = await open();
    const spin = 'MOV DX, MSG\nMOV AH, 09\nINT 021\nFOREVER: JMP FOREVER\nDB MSG "spinning$"\n';
    await typeOwn(page, spin);
    await page.click("#run");
    await page.waitForFunction(() => document.getElementById("console").textContent === "spinning", null, { timeout: 15000 });
    assert.equal(await page.evaluate(() => document.body.dataset.run), "running", "the output came before the end");
    await page.click("#stop");
    await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 5000 });
    assert.equal(await page.textContent("#console"), "spinning");
    assert.equal(await page.textContent("#exit-code"), "Exit code - (stopped)");
    assert.equal(await page.isEnabled("#run"), true, "the next run may start");

    // Without Stop, the loop ends where korven-run's limit ends it, with its message.
    const expected = korvenRunOutput(korvenImage("program.asm", spin), "");
    await page.click("#run");
    await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 120000 });
    assert.equal(await page.textContent("#console"), "spinning");
    assert.equal((await page.textContent("#status")) + "\n", expected.stderr);
  });

  test("Run: an image over FF00h bytes is refused with korven-run's message", async () => {
    const { page } = await open();
    // One byte more than a .COM program holds: 1 + 256 * 255.
    const source = "NOP\n" + "DB DUP 0FF\n".repeat(256);
    await typeOwn(page, source);
    assert.equal(korvenImage("program.asm", source).length, 0xff01);
    const expected = korvenRunOutput(korvenImage("program.asm", source), "");
    await page.click("#run");
    await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 15000 });
    assert.equal((await page.textContent("#status")) + "\n", expected.stderr);
    assert.equal(await page.isEnabled("#run"), true);
  });

  // The screen pane draws the machine's memory: the text screen at B800h (a white "A" on blue in
  // the first cell), and after a switch to mode 13h the pixels at A000h (colour 4, red).
  test("the screen pane draws the text screen and mode 13h from the machine's memory", async () => {
    const { page } = await open();
    const pixel = (x, y) => page.evaluate(([px, py]) => Array.from(document.getElementById("screen").getContext("2d").getImageData(px, py, 1, 1).data), [x, y]);
    await typeOwn(page, "MOV AX, 0B800\nMOV ES, AX\nES: MOV WORD PTR [00], 01F41\nMOV AX, 04C00\nINT 021\n");
    await run(page, "");
    assert.equal(await page.evaluate(() => document.getElementById("screen-box").open), true, "the screen opens");
    assert.deepEqual(await pixel(7, 15), [0, 0, 0xaa, 255], "the cell's blue background");
    await typeOwn(page, "MOV AX, 013\nINT 010\nMOV AX, 0A000\nMOV ES, AX\nES: MOV BYTE PTR [0141], 04\nMOV AX, 04C00\nINT 021\n");
    await run(page, "");
    assert.deepEqual(await page.evaluate(() => [document.getElementById("screen").width, document.getElementById("screen").height]), [320, 200]);
    assert.deepEqual(await pixel(1, 1), [0xaa, 0, 0, 255], "the pixel at 321 (x 1, y 1)");
    assert.deepEqual(await pixel(0, 0), [0, 0, 0, 255]);
  });

  // A machine that cannot even start (its WebAssembly is damaged here) says so, and the page
  // stays usable: the next Run, with the machine whole again, runs.
  test("a machine that fails shows a message and leaves the page usable", async () => {
    const context = await browser.newContext({ serviceWorkers: "block" });
    try {
      const page = await context.newPage();
      await page.goto(server.address);
      await assembled(page);
      await context.route("**/korven-machine.wasm", (route) => route.fulfill({ body: "not WebAssembly", contentType: "application/wasm" }));
      await page.click("#run");
      await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 15000 });
      assert.match(await page.textContent("#status"), /^The machine failed: /);
      assert.equal(await page.isEnabled("#run"), true);
      await context.unroute("**/korven-machine.wasm");
      const outcome = await run(page, "");
      assert.equal(outcome.console, "Hello, world!\n", outcome.status);
    } finally {
      await context.close();
    }
  });

  test("picking another example clears the last run's output and exit code", async () => {
    const { page } = await open();
    await run(page, "");
    assert.equal(await page.textContent("#console"), "Hello, world!\n");
    await page.selectOption("#examples", "sort.asm");
    await assembled(page);
    assert.equal(await page.textContent("#console"), "");
    assert.equal(await page.textContent("#exit-code"), "Exit code -");
  });

  // The debugger on an example, against korven-run's trace of the same image: the registers it
  // shows after Step, Step over (a CALL), Step back, a breakpoint and Run to cursor.
  test("debugger: Step, Step over, Step back, a breakpoint and Run to cursor reach the traced registers", async () => {
    const file = "checksum.asm";
    const source = examples.find((e) => e.file === file).source;
    const trace = korvenTrace(korvenImage(file, source));
    const { page } = await open();
    await page.selectOption("#examples", file);
    await assembled(page);
    const after = async (k) => {
      const shown = await registers(page);
      for (const name of Object.keys(shown)) assert.equal(shown[name], trace[k].after[name], `${name} after ${k + 1} instructions`);
      const flags = await page.$$eval("#flags .flag", (cells) => cells.map((c) => c.getAttribute("aria-label").split(" ")));
      for (const [letter, on] of flags) {
        if (letter in trace[k].flags) assert.equal(Number(on), trace[k].flags[letter], `flag ${letter} after ${k + 1} instructions`);
      }
    };
    await debugClick(page, "Step"); // loads the program: at its first instruction
    for (let k = 0; k < 3; k++) await debugClick(page, "Step");
    await after(2);
    // On to the first CALL, then over it: the next instruction is the one after the CALL.
    const call = trace.findIndex((t, k) => k >= 3 && /^call\b/i.test(t.text));
    assert.ok(call > 0, "the example calls");
    for (let k = 3; k < call; k++) await debugClick(page, "Step");
    await after(call - 1);
    await debugClick(page, "Step over");
    const next = (Number.parseInt(trace[call].ip, 16) + trace[call].bytes.length / 2) & 0xffff;
    const back = trace.findIndex((t, k) => k > call && Number.parseInt(t.ip, 16) === next);
    await after(back - 1);
    // Step back undoes the RET: the registers are those before it.
    await debugClick(page, "Step back");
    await after(back - 2);
    await debugClick(page, "Step back");
    await after(back - 3);

    // A breakpoint on a later line, set by a click in its gutter; Continue stops there.
    const { lines } = listingLines(korvenListOutput(file, source).listing);
    const target = trace.findIndex((t, k) => k > back + 5 && lines.has(Number.parseInt(t.ip, 16)));
    await debugClick(page, "Restart");
    const line = lines.get(Number.parseInt(trace[target].ip, 16));
    await gutterClick(page, line);
    await debugClick(page, "Continue");
    await after(target - 1);
    assert.equal(await page.textContent(".cm-current-statement"), editorLine(source, line));
    await gutterClick(page, line); // off again

    // Run to cursor: the cursor on a line further on.
    const further = trace.findIndex((t, k) => k > target + 3 && lines.has(Number.parseInt(t.ip, 16)) && lines.get(Number.parseInt(t.ip, 16)) !== line);
    await debugClick(page, "Restart");
    await page.evaluate((n) => {
      const { view } = window.korvenPlayground;
      view.dispatch({ selection: { anchor: view.state.doc.line(n).from } });
    }, lines.get(Number.parseInt(trace[further].ip, 16)));
    await debugClick(page, "Run to cursor");
    await after(further - 1);
    for (const name of ["Registers", "Stack", "Memory"]) {
      assert.equal(await page.getByRole("region", { name }).isVisible(), true, name);
    }
  });

  test("source, listing and bytes are linked both ways", async () => {
    const { page } = await open();
    const source = examples.find((e) => e.file === "hello.asm").source;
    const lines = source.split("\n");
    const rows = korvenListOutput("hello.asm", source).listing.split("\n");
    const rowOf = (n) => rows.findIndex((r) => r.match(/^ *(\d+)/)?.[1] === String(n));
    const head = (row) => row.slice(0, 30).trim().replace(/ +/g, " ");
    await page.click('#tabs button[data-pane="listing"]');
    // The line of the first "INT 021": its listing row and its two bytes.
    const int = lines.findIndex((l) => /^\s*INT 021/.test(l)) + 1;
    await page.hover(`.cm-line >> nth=${int - 1}`);
    assert.deepEqual(await page.$$eval("#listing .row.linked", (r) => r.map((e) => e.textContent)), [rows[rowOf(int)] + "\n"]);
    assert.match(head(rows[rowOf(int)]), / CD21$/);
    assert.deepEqual(await page.$$eval("#hex mark", (m) => m.map((e) => e.textContent)), ["CD 21"]);
    // The other way: the listing row of the greeting marks its source line.
    const greeting = lines.findIndex((l) => l.startsWith("DB MSG ")) + 1;
    await page.hover(`#listing .row >> nth=${rowOf(greeting)}`);
    assert.equal(await page.textContent(".cm-linked"), lines[greeting - 1]);
  });

  test("at 390 px wide a 160-character line scrolls inside the editor, not the page", async () => {
    const p = await openPage(browser, server.address, "", { width: 390, height: 844 });
    opened.push(p);
    await typeOwn(p.page, `; ${"x".repeat(158)}\nNOP\n`);
    const width = await p.page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
    assert.equal(width[0], width[1], "no horizontal scroll");
    // 103 KB of output, on the phone and on a laptop's screen: the input box keeps its size, and
    // the console stays above the screen's summary (it scrolls inside itself).
    const wide = await openPage(browser, server.address, "", { width: 1366, height: 768 });
    opened.push(wide);
    for (const { page } of [p, wide]) {
      await typeOwn(page, "MOV CX, 0D00\nL: MOV DX, MSG\nMOV AH, 09\nINT 021\nLOOP L\nINT 020\n" + `DB MSG "${"y".repeat(30)}"\nDB MSGLF 0A\nDB MSGEND "$"\n`);
      await run(page, "");
      assert.equal((await written(page)).length, 0xd00 * 31);
      const box = await page.locator("#stdin").boundingBox();
      const consoleBox = await page.locator("#console").boundingBox();
      const summary = await page.locator("#screen-box summary").boundingBox();
      assert.ok(box.height > 40, `the input box is ${box.height} px high`);
      assert.ok(consoleBox.y + consoleBox.height <= summary.y + 1, "the output ends above the screen's summary");
    }
  });

  // With the network gone (the server stopped as well), the page reloads from what its service
  // worker kept, assembles and runs.
  test("offline: after one load the page reloads, assembles and runs with no network", async () => {
    const own = await startServer();
    const context = await browser.newContext();
    await context.addInitScript(() => {
      window.editorText = () => window.korvenPlayground.view.state.doc.toString();
    });
    try {
      const page = await context.newPage();
      await page.goto(own.address);
      await assembled(page);
      await page.evaluate(() => navigator.serviceWorker.ready);
      await page.waitForFunction(() => navigator.serviceWorker.controller !== null, null, { timeout: 15000 });
      own.stop();
      await context.setOffline(true);
      await page.reload();
      await assembled(page);
      const outcome = await run(page, "");
      assert.equal(outcome.console, "Hello, world!\n", outcome.status);
      assert.equal(outcome.exitCode, "Exit code 0");
      await typeSource(page, "MOV AX, 04C05\nINT 021\n");
      assert.equal((await run(page, "")).exitCode, "Exit code 5");
      // And the debugger: the first Step loads the program, the next runs its first instruction.
      await debugClick(page, "Step");
      await debugClick(page, "Step");
      assert.equal((await registers(page)).AX, "4C05");
    } finally {
      own.stop();
      await context.close();
    }
  });

  test("a link that unpacks to more than the cap is refused with a message", async () => {
    // Sixteen MiB and more of NOP lines pack into a link of a few kilobytes.
    const { page } = await open();
    const fragment = await page.evaluate(async () => {
      const text = new TextEncoder().encode("NOP\n".repeat((17 << 20) / 4));
      const stream = new Blob([text]).stream().pipeThrough(new CompressionStream("deflate-raw"));
      const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
      let binary = "";
      for (let k = 0; k < bytes.length; k += 0x8000) binary += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
      return "#src=" + btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
    });
    const refused = await open(fragment);
    assert.match(await refused.page.textContent("#status"), /more than 16 MiB, the most a link may hold/);
    assert.equal(await editorText(refused.page), examples.find((e) => e.file === "hello.asm").source);
  });

  test("the link restores the source", async () => {
    const source = 'DB T "caf\u00e9; not a comment?" ; but this is\nMOV AX, 0FFFF\n\tNOP\n';
    const { page } = await open();
    await typeOwn(page, source);
    const link = page.url();
    assert.match(link, /#src=[A-Za-z0-9_-]+$/);
    const restored = await open(new URL(link).hash);
    assert.equal(await editorText(restored.page), source);
    // A fragment that holds no readable source leaves the first program in place.
    const broken = await open("#src=not-deflate");
    assert.equal(await editorText(broken.page), examples.find((e) => e.file === "hello.asm").source);
  });

  // Last, over every page the tests above opened: the page and its workers ask their own origin
  // only, and for files that are there.
  test("no request leaves the page's origin", () => {
    assert.ok(opened.length > 0);
    for (const p of opened) {
      assert.deepEqual(p.foreign, [], "requests to other origins");
      assert.deepEqual(p.failed, [], "failed requests");
      assert.deepEqual(p.errors, [], "errors on the page");
      for (const url of p.requests) {
        const u = new URL(url);
        const origin = u.protocol === "blob:" ? new URL(u.pathname).origin : u.origin;
        assert.equal(origin, p.origin, url);
      }
      assert.ok(p.requests.some((u) => u.endsWith("/korven-web.wasm")), "the assembler was loaded");
    }
    assert.ok(opened.some((p) => p.requests.some((u) => u.endsWith("/korven-machine.wasm"))), "the machine was loaded");
    // The record, kept beside the screenshot: every address asked for, once.
    const asked = new Set(opened.flatMap((p) => p.requests.map((u) => u.replace(p.origin, "").replace(/^blob:.*/, "blob:"))));
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, "requests.txt"), [...asked].sort().join("\n") + "\n");
  });
});
