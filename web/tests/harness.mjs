// What the browser tests share: the served page, Debian's chromium driven by playwright-core, the
// command-line tools whose output the page must match, and the record of every request a page
// makes.
//
// Settings (environment): KORVEN_CHROMIUM, the browser to drive (else chromium on the PATH);
// KORVEN, KORVEN_LIST, KORVEN_RUN and KORVEN_WORDS, the programs (else build/web-native/);
// KORVEN_WEB_ARTIFACTS, where the
// screenshot goes (else build/web-test). Without a browser every test skips, and says so, unless
// KORVEN_CI=1, where a missing browser is a failure.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const examplesDir = path.join(repo, "examples");
export const artifacts = process.env.KORVEN_WEB_ARTIFACTS || path.join(repo, "build/web-test");
const tool = (name, variable) => process.env[variable] || path.join(repo, "build/web-native", name);
export const korven = tool("korven", "KORVEN");
export const korvenList = tool("korven-list", "KORVEN_LIST");
export const korvenWords = tool("korven-words", "KORVEN_WORDS");
export const korvenRun = tool("korven-run", "KORVEN_RUN");

function findChromium() {
  if (process.env.KORVEN_CHROMIUM) return process.env.KORVEN_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

export const chromiumPath = findChromium();
// The reason every test skips, or "" when they run.
export let skipReason = "";
if (!chromiumPath) {
  if (process.env.KORVEN_CI === "1") {
    throw new Error("chromium is not installed (KORVEN_CI=1: the browser tests must run)");
  }
  skipReason = "SKIP: chromium not installed (set KORVEN_CHROMIUM or put chromium on the PATH)";
  console.log(skipReason);
}

// ---- The server: web/serve.sh on a free port ----
export async function startServer() {
  const server = spawn("bash", [path.join(repo, "web/serve.sh"), "0"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const address = await new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`serve.sh printed no address: ${seen}`)), 10000);
    server.stdout.on("data", (chunk) => {
      seen += chunk;
      const m = seen.match(/\((http:\/\/127\.0\.0\.1:\d+\/)\)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    server.stderr.on("data", (chunk) => (seen += chunk));
    server.on("exit", (code) => reject(new Error(`serve.sh ended (${code}): ${seen}`)));
  });
  return { address, stop: () => server.kill() };
}

// ---- The browser ----
export async function startBrowser() {
  const { chromium } = await import("playwright-core");
  // The sandbox cannot start as root; anyone else keeps it.
  return chromium.launch({
    executablePath: chromiumPath,
    chromiumSandbox: process.getuid() !== 0,
  });
}

// A new page on the playground, with every request it (and its workers) makes recorded; requests
// to anywhere but the page's own origin are refused as well as recorded.
export async function openPage(browser, address, fragment = "", viewport = { width: 1280, height: 800 }) {
  // The service worker would answer some requests out of sight of the record: it is kept out
  // here, and the offline test has a context of its own with it.
  const context = await browser.newContext({ viewport, acceptDownloads: true, serviceWorkers: "block" });
  const origin = new URL(address).origin;
  const requests = [];
  const foreign = [];
  const failed = [];
  context.on("request", (r) => requests.push(r.url()));
  context.on("requestfailed", (r) => failed.push(`${r.url()} ${r.failure()?.errorText}`));
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (new URL(url).origin === origin) return route.continue();
    foreign.push(url);
    return route.abort();
  });
  await context.addInitScript(() => {
    window.editorText = () => window.korvenPlayground.view.state.doc.toString();
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  // A request the page's security policy refuses shows here, as does any other fault it logs.
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.goto(address + fragment);
  await assembled(page);
  return { page, context, requests, foreign, failed, errors, origin };
}

// Waits until the page shows the assembly of the source as it stands.
export async function assembled(page) {
  await page.waitForFunction(() => document.body.dataset.assembled, null, { timeout: 15000 });
}

// Replaces the editor's text by typing `source` (as text input, as a paste or an input method
// delivers it, so that no indentation is added), then waits for its assembly.
export async function typeSource(page, source) {
  await page.click(".cm-content");
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(source);
  await page.waitForFunction((text) => editorText() === text && document.body.dataset.assembled, source, {
    timeout: 15000,
  });
}

// The editor's whole text (the DOM holds only the lines in view), through the page's handle.
export async function editorText(page) {
  return page.evaluate(() => editorText());
}

// ---- The command-line tools, on a source in a file of the given name ----
export function withSource(name, source, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "korven-web-"));
  try {
    fs.writeFileSync(path.join(dir, name), source, "utf8");
    return body(dir);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

export function korvenImage(name, source) {
  return withSource(name, source, (dir) => {
    execFileSync(korven, [name, "out.com"], { cwd: dir, stdio: "ignore" });
    return fs.readFileSync(path.join(dir, "out.com"));
  });
}

// korven-list's listing, map and diagnostic lines for the source.
export function korvenListOutput(name, source) {
  return withSource(name, source, (dir) => {
    const run = spawnSync(korvenList, ["-l", "out.lst", "-m", "out.map", name], { cwd: dir });
    if (run.status !== 0 && run.status !== 1) throw new Error(`korven-list: ${run.status} ${run.stderr}`);
    const stderr = run.stderr.toString("utf8");
    return {
      listing: fs.readFileSync(path.join(dir, "out.lst"), "utf8"),
      map: fs.readFileSync(path.join(dir, "out.map"), "utf8"),
      diagnostics: stderr.split("\n").filter((l) => l),
    };
  });
}

// The bytes a hex pane shows, checked line by line: the address is 0100h plus the offset.
export function bytesOfHexPane(text) {
  const bytes = [];
  for (const line of text.split("\n").filter((l) => l)) {
    const m = line.match(/^([0-9A-F]{4})  ((?:[0-9A-F]{2} ){0,15}[0-9A-F]{2}) *  \|.*\|$/);
    if (!m) throw new Error(`not a hex dump line: ${JSON.stringify(line)}`);
    const address = Number.parseInt(m[1], 16);
    if (address !== ((0x100 + bytes.length) & 0xffff)) {
      throw new Error(`line at ${m[1]} after ${bytes.length} bytes: ${line}`);
    }
    for (const pair of m[2].split(" ")) bytes.push(Number.parseInt(pair, 16));
  }
  return Buffer.from(bytes);
}

// korven-run on an image, with `input` (bytes or text) as its standard input from a file, as
// `korven-run program.com < file` runs it: { stdout, stderr, status }.
export function korvenRunOutput(image, input = "", args = []) {
  return withSource("program.com", "", (dir) => {
    fs.writeFileSync(path.join(dir, "program.com"), image);
    fs.writeFileSync(path.join(dir, "input"), input);
    const stdin = fs.openSync(path.join(dir, "input"), "r");
    try {
      const run = spawnSync(korvenRun, [...args, "program.com"], { cwd: dir, stdio: [stdin, "pipe", "pipe"], timeout: 60000 });
      if (run.error) throw run.error;
      return { stdout: run.stdout, stderr: run.stderr.toString("latin1"), status: run.status };
    } finally {
      fs.closeSync(stdin);
    }
  });
}

// The registers after each instruction of a run, from korven-run's trace: one entry for each
// instruction, in the order executed, with the address it was at (CS:IP), its bytes and its text.
export function korvenTrace(image, input = "") {
  const { stderr } = korvenRunOutput(image, input, ["--trace"]);
  const steps = [];
  for (const line of stderr.split("\n")) {
    const m = line.match(/^([0-9A-F]{4}):([0-9A-F]{4}) +([0-9A-F]+) +(.*?) +AX=/);
    if (!m) continue;
    const regs = {};
    for (const r of line.matchAll(/\b([A-Z]{2})=([0-9A-F]{4})\b/g)) regs[r[1]] = r[2];
    // The flags as the DOS debugger writes them (OV/NV, DN/UP, ...), as set (1) or clear (0).
    const flags = {};
    const names = { OV: ["O", 1], NV: ["O", 0], DN: ["D", 1], UP: ["D", 0], EI: ["I", 1], DI: ["I", 0],
      NG: ["S", 1], PL: ["S", 0], ZR: ["Z", 1], NZ: ["Z", 0], AC: ["A", 1], NA: ["A", 0],
      PE: ["P", 1], PO: ["P", 0], CY: ["C", 1], NC: ["C", 0] };
    for (const word of line.slice(line.indexOf(" IP=") + 8).trim().split(/\s+/)) {
      if (names[word]) flags[names[word][0]] = names[word][1];
    }
    steps.push({ cs: m[1], ip: m[2], bytes: m[3], text: m[4], after: regs, flags });
  }
  return steps;
}
