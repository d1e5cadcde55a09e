// The playground page: the editor, the assembler's results as you type, the run on DOS and the
// link that holds the source.
import { defaultKeymap, history as undoHistory, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching } from "@codemirror/language";
import { lintGutter, setDiagnostics } from "@codemirror/lint";
import { EditorState } from "@codemirror/state";
import {
  EditorView,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";

import { Assembler } from "./assembler.js";
import { decodeCp437 } from "./cp437.js";
import { runCom } from "./dos.js";
import { hexdump } from "./hexdump.js";
import { korvenHighlight, korvenLanguage } from "./language.js";
import { fragmentFor, sourceFrom } from "./share.js";

/* global KORVEN_WORDS, KORVEN_EXAMPLES */
const examples = KORVEN_EXAMPLES; // { "hello.asm": { source, input }, ... }
const $ = (id) => document.getElementById(id);
const DEFAULT_NAME = "program.asm";
const DEBOUNCE_MS = 120;
const DIAGNOSTICS_SHOWN = 1000;
const COM_LIMIT = 0x10000 - 0x100; // a .COM program and its PSP share one 64 KiB segment

const assembler = new Assembler(new URL("worker.js", import.meta.url));
const page = {
  name: DEFAULT_NAME, // the file name the diagnostics give the source
  result: null, // the last assembly
  running: null, // the AbortController of the run under way
};

// ---- The editor ----
let timer = 0; // the assembly that waits for the typing to pause
let latest = Promise.resolve(); // the assembly under way, or the last one
const view = new EditorView({
  parent: $("editor"),
  state: EditorState.create({
    doc: "",
    extensions: [
      lineNumbers(),
      highlightActiveLineGutter(),
      highlightActiveLine(),
      drawSelection(),
      undoHistory(),
      bracketMatching(),
      korvenLanguage(KORVEN_WORDS),
      korvenHighlight,
      lintGutter(),
      keymap.of([
        { key: "Mod-Enter", run: () => (run(), true) },
        ...defaultKeymap,
        ...historyKeymap,
        indentWithTab,
      ]),
      EditorView.updateListener.of((u) => {
        if (!u.docChanged) return;
        document.body.dataset.assembled = ""; // until the new text is assembled
        clearTimeout(timer);
        timer = setTimeout(() => (latest = changed()), DEBOUNCE_MS);
      }),
    ],
  }),
});

// A handle on the editor for the browser's console (and the tests, which read the whole text).
window.korvenPlayground = { view };

function setSource(text) {
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
}

function goToLine(number) {
  const line = view.state.doc.line(Math.min(Math.max(number, 1), view.state.doc.lines));
  view.dispatch({ selection: { anchor: line.from }, scrollIntoView: true });
  view.focus();
}

// ---- Assembling ----
let generation = 0;
async function changed() {
  timer = 0;
  const mine = ++generation;
  const source = view.state.doc.toString();
  const fragment = await fragmentFor(source);
  if (mine !== generation) return; // a newer source is on its way
  history.replaceState(null, "", fragment);
  let result;
  try {
    result = await assembler.assemble(page.name, source);
  } catch (e) {
    if (mine !== generation) return;
    showFailure(e.message);
    return;
  }
  if (mine !== generation) return; // a newer source is on its way
  page.result = result;
  show(result);
  document.body.dataset.assembled = String(mine);
}

function show(r) {
  $("hex").textContent = hexdump(r.image);
  $("listing").textContent = r.listing;
  $("map").textContent = r.map;
  const plural = (n, word) => `${n} ${word}${n === 1 ? "" : "s"}`;
  $("summary").classList.remove("failed");
  $("summary").textContent =
    `${plural(r.errors, "error")}, ${plural(r.warnings, "warning")}; ${plural(r.image.length, "byte")}`;
  // A list of thousands helps no one and slows the editor: the first ones are shown.
  const shown = r.diagnostics.slice(0, DIAGNOSTICS_SHOWN);
  const list = $("diagnostics");
  list.replaceChildren(
    ...shown.map((d) => {
      const item = document.createElement("li");
      item.className = d.error ? "error" : "warning";
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.line = String(d.line);
      button.textContent = d.text;
      button.addEventListener("click", () => goToLine(d.line));
      item.append(button);
      return item;
    }),
  );
  if (r.diagnostics.length > shown.length) {
    const more = document.createElement("li");
    more.textContent = `… and ${r.diagnostics.length - shown.length} more`;
    list.append(more);
  }
  const doc = view.state.doc;
  view.dispatch(
    setDiagnostics(
      view.state,
      shown.map((d) => {
        const line = doc.line(Math.min(Math.max(d.line, 1), doc.lines));
        return {
          from: line.from,
          to: line.to,
          severity: d.error ? "error" : "warning",
          message: d.message,
          source: "korven",
        };
      }),
    ),
  );
  buttons();
  $("status").textContent =
    r.image.length > COM_LIMIT
      ? `The image is ${r.image.length} bytes: a .COM program holds at most ${COM_LIMIT}`
      : "";
}

// A run without a result (out of memory, or out of time) shows nothing of itself or of the run
// before it: the reason stands where the counts of a result would, and in the status line.
function showFailure(message) {
  page.result = null;
  for (const id of ["hex", "listing", "map"]) $(id).textContent = "";
  $("diagnostics").replaceChildren();
  view.dispatch(setDiagnostics(view.state, []));
  $("summary").textContent = `not assembled: ${message}`;
  $("summary").classList.add("failed");
  $("status").textContent = `Not assembled: ${message}`;
  buttons();
}

// As korven-list writes no image for a source with errors, such an image is neither run nor
// saved: the buttons wait until the errors are mended.
function buttons() {
  const r = page.result;
  const usable = r !== null && r.errors === 0;
  const why = r && r.errors ? "Mend the errors first" : "";
  $("run").disabled = !usable || page.running !== null;
  $("download").disabled = !usable || r.image.length === 0;
  $("stop").disabled = page.running === null;
  $("run").title = why || "Run the program on DOS (Ctrl+Enter)";
  $("download").title = why || "Download the .COM image";
}

// ---- Panes ----
function selectPane(name) {
  for (const tab of document.querySelectorAll("#tabs button")) {
    const on = tab.dataset.pane === name;
    tab.setAttribute("aria-selected", String(on));
    $(`pane-${tab.dataset.pane}`).hidden = !on;
  }
}
for (const tab of document.querySelectorAll("#tabs button")) {
  tab.addEventListener("click", () => selectPane(tab.dataset.pane));
}

// ---- Running ----
async function run() {
  if (page.running) return;
  const controller = new AbortController();
  page.running = controller;
  document.body.dataset.run = "running"; // from the click on, so nobody reads the last run's output
  try {
    await settled();
    const r = page.result;
    if (!r || r.errors) return;
    selectPane("console");
    buttons();
    $("console").textContent = "";
    $("exit-code").textContent = "…";
    $("status").textContent = "Running…";
    // The emulator takes the bytes it is given over to its worker: it gets a copy.
    const outcome = await runCom(r.image.slice(), $("stdin").value, { signal: controller.signal });
    // The console shows the bytes as a DOS screen would, a line end as CR LF or LF alone.
    $("console").textContent = decodeCp437(outcome.output).replace(/\r\n/g, "\n");
    $("exit-code").textContent =
      outcome.stopped === "time" ? "none (stopped: time limit)" :
      outcome.stopped === "user" ? "none (stopped)" : String(outcome.exitCode);
    if (outcome.screen) showScreen(outcome.screen);
    $("status").textContent = "";
  } catch (e) {
    $("exit-code").textContent = "-";
    $("status").textContent = `Could not run: ${e.message}`;
  } finally {
    page.running = null;
    buttons();
    document.body.dataset.run = "done";
  }
}

// The screen as the run left it; it opens by itself when the program drew more on it than the
// cursor.
function showScreen(picture) {
  const screen = $("screen");
  screen.width = picture.width;
  screen.height = picture.height;
  screen.getContext("2d").putImageData(picture, 0, 0);
  let lit = 0;
  const p = picture.data;
  for (let k = 0; k < p.length; k += 4) lit += p[k] + p[k + 1] + p[k + 2] > 96 ? 1 : 0;
  $("screen-box").open = lit > 20;
}

// Waits for the assembly of the source as it stands.
async function settled() {
  if (timer) {
    clearTimeout(timer);
    latest = changed();
  }
  await latest;
}

$("run").addEventListener("click", run);
$("stop").addEventListener("click", () => page.running && page.running.abort());

// ---- Download ----
$("download").addEventListener("click", async () => {
  await settled();
  if (!page.result || page.result.errors) return;
  const url = URL.createObjectURL(new Blob([page.result.image], { type: "application/octet-stream" }));
  const a = document.createElement("a");
  a.href = url;
  a.download = page.name.replace(/\.[^.]*$/, "") + ".com";
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
});

// ---- Share ----
$("share").addEventListener("click", async () => {
  await settled();
  try {
    await navigator.clipboard.writeText(location.href);
    $("status").textContent = "Link copied";
  } catch {
    $("status").textContent = "The address bar holds the link";
  }
});

// ---- Examples ----
const menu = $("examples");
menu.append(new Option("(your own)", ""));
for (const name of Object.keys(examples)) menu.append(new Option(name, name));
function loadExample(name) {
  const example = examples[name];
  page.name = name;
  menu.value = name;
  $("stdin").value = example.input || "";
  setSource(example.source);
}
menu.addEventListener("change", () => {
  if (menu.value) loadExample(menu.value);
  else page.name = DEFAULT_NAME;
});

// ---- Start: the source of the link, or the first program ----
const shared = await sourceFrom(location.hash);
if (shared !== null) {
  setSource(shared);
} else {
  loadExample("hello.asm" in examples ? "hello.asm" : Object.keys(examples)[0]);
}
