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
  const faulty = [
    { name: "an error at the end of a line", source: "NOP\nMOV AX, [BX+CX]\nNOP\n" },
    { name: "an error and a warning", source: "START: MOV AX, 01\nMOV CS, 01\n\nJMP START\nXLATB\nNOP\n" },
    { name: "a statement over two lines", source: "; two lines, one statement\nMOV\nES, 05\nNOP\n" },
  ];
  for (const { name, source } of faulty) {
    test(`diagnostics on the statement's line, and a click goes there: ${name}`, async () => {
      const { page } = await open();
      await typeOwn(page, source);
      const expected = korvenListOutput("program.asm", source).diagnostics;
      assert.ok(expected.length > 0, "the source has diagnostics");
      const items = page.locator("#diagnostics button");
      assert.deepEqual(await items.allTextContents(), expected);
      // korven-list writes no image for a source with errors; the page neither runs nor saves one.
      assert.deepEqual([await page.isDisabled("#run"), await page.isDisabled("#download")], [true, true]);
      for (let k = 0; k < expected.length; k++) {
        const line = Number(expected[k].match(/^program\.asm:(\d+):/)[1]);
        // The gutter's marker stands level with the line's number.
        const number = page.locator(".cm-lineNumbers .cm-gutterElement", { hasText: new RegExp(`^${line}$`) });
        const marker = page.locator(".cm-gutter-lint .cm-gutterElement").filter({ has: page.locator(".cm-lint-marker") });
        const y = (await number.boundingBox()).y;
        const ys = await Promise.all((await marker.all()).map(async (m) => (await m.boundingBox()).y));
        assert.ok(ys.some((m) => Math.abs(m - y) < 1), `a marker at line ${line}: ${ys} against ${y}`);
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
    assert.equal(outcome.exitCode, "0");
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, "playground.png") });

    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download")]);
    assert.equal(download.suggestedFilename(), "hello.com");
    assert.deepEqual(fs.readFileSync(await download.path()), korvenImage("hello.asm", await editorText(page)));
  });

  // The examples' own record of what they print (NAME.out, with NAME.in as the input, which the
  // menu puts in the box) and of their exit codes (expected.txt), run on DOS instead of korven-run.
  test("Run: every example from the menu prints its recorded output and exit code", async () => {
    const codes = Object.fromEntries(
      fs.readFileSync(path.join(examplesDir, "expected.txt"), "utf8").split("\n")
        .filter((l) => l && !l.startsWith("#")).map((l) => l.split(/\s+/)),
    );
    const { page } = await open();
    for (const { file } of examples) {
      const name = file.replace(/\.asm$/, "");
      await page.selectOption("#examples", file);
      await assembled(page);
      let expected = fs.readFileSync(path.join(examplesDir, `${name}.out`), "utf8");
      if (fs.existsSync(path.join(examplesDir, `${name}.in`))) {
        assert.equal(await page.inputValue("#stdin"), fs.readFileSync(path.join(examplesDir, `${name}.in`), "utf8"));
        // Under DOS, function 01h does not echo what it reads from a redirected input.
        if (name === "upper") expected = expected.replace("Continue? y", "Continue? ");
      }
      await page.click("#run");
      await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 60000 });
      assert.equal(await page.textContent("#console"), expected, file);
      assert.equal(await page.textContent("#exit-code"), codes[name] || "0", file);
    }
  });

  test("Run: input from the box, output as DOS shows it, the screen, and Stop", async () => {
    const { page } = await open();
    await page.selectOption("#examples", "upper.asm");
    await assembled(page);
    const cases = [
      { input: "y\nabc, Def\n", console: "Continue? \nABC, DEF\n5 letters raised\n", exitCode: "0" },
      { input: "n", console: "Continue? \nstopped\n", exitCode: "1" },
    ];
    for (const c of cases) {
      const outcome = await run(page, c.input);
      assert.equal(outcome.console, c.console, outcome.status);
      assert.equal(outcome.exitCode, c.exitCode);
    }

    assert.equal(await page.evaluate(() => document.getElementById("screen-box").open), false, "nothing drawn");

    // Bytes above 7Fh show as the DOS screen shows them (code page 437).
    await typeOwn(page, "MOV AH, 02\nMOV DL, 0C9\nINT 021\nMOV DL, 0CD\nINT 021\nMOV DL, 0BB\nINT 021\nINT 020\n");
    assert.equal((await run(page, "")).console, "\u2554\u2550\u2557");

    // Text written through the BIOS reaches the screen, never standard output.
    await typeOwn(page, "MOV AX, 0E41\nINT 010\nMOV AL, 042\nINT 010\nMOV AX, 04C07\nINT 021\n");
    const drawn = await run(page, "");
    assert.deepEqual([drawn.console, drawn.exitCode], ["", "7"]);
    assert.equal(await page.evaluate(() => document.getElementById("screen-box").open), true, "the screen opens");

    await typeOwn(page, "FOREVER: JMP FOREVER\n");
    await page.click("#run");
    await page.waitForFunction(() => document.body.dataset.run === "running");
    await page.click("#stop");
    await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 30000 });
    assert.equal(await page.textContent("#exit-code"), "none (stopped)");
    assert.equal(await page.isEnabled("#run"), true, "the next run may start");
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
    assert.ok(opened.some((p) => p.requests.some((u) => u.endsWith("/emulators/wdosbox.wasm"))), "DOS was loaded");
    // The record, kept beside the screenshot: every address asked for, once.
    const asked = new Set(opened.flatMap((p) => p.requests.map((u) => u.replace(p.origin, "").replace(/^blob:.*/, "blob:"))));
    fs.mkdirSync(artifacts, { recursive: true });
    fs.writeFileSync(path.join(artifacts, "requests.txt"), [...asked].sort().join("\n") + "\n");
  });
});
