// The playground page: the editor, the assembler's results as you type, the run on korven-run's
// machine with its console and debugger, and the link that holds the source.
import { defaultKeymap, history as undoHistory, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching } from "@codemirror/language";
import { lintGutter, setDiagnostics } from "@codemirror/lint";
import { EditorState, RangeSet, StateEffect, StateField } from "@codemirror/state";
import {
  Decoration,
  EditorView,
  GutterMarker,
  drawSelection,
  gutter,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";

import { Assembler } from "./assembler.js";
import { Debugger } from "./debugger.js";
import { hexdump } from "./hexdump.js";
import { korvenHighlight, korvenLanguage } from "./language.js";
import { listingMap } from "./listing-map.js";
import { Machine } from "./machine.js";
import { drawScreen } from "./screen.js";
import { fragmentFor, sourceFrom } from "./share.js";
import { Terminal } from "./terminal.js";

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
  map: null, // what its listing says about each line (listing-map.js)
  // The run: "" (none), "running", "waiting" (for a key), "paused" (in the debugger).
  run: "",
  ran: null, // the assembly the run is of
};

// ---- Breakpoints, the current statement and the linked line, in the editor ----
const toggleBreak = StateEffect.define();
const clearBreaks = StateEffect.define();
const breakMarker = new (class extends GutterMarker {
  toDOM() {
    const dot = document.createElement("span");
    dot.className = "breakpoint";
    dot.textContent = "\u25cf";
    return dot;
  }
})();
const breakpoints = StateField.define({
  create: () => RangeSet.empty,
  update(set, tr) {
    set = set.map(tr.changes);
    for (const e of tr.effects) {
      if (e.is(clearBreaks)) set = RangeSet.empty;
      if (!e.is(toggleBreak)) continue;
      let on = false;
      set.between(e.value, e.value, () => (on = true));
      set = on
        ? set.update({ filter: (from) => from !== e.value })
        : set.update({ add: [breakMarker.range(e.value)] });
    }
    return set;
  },
});
const breakGutter = [
  breakpoints,
  gutter({
    class: "cm-breakpoints",
    markers: (v) => v.state.field(breakpoints),
    initialSpacer: () => breakMarker,
    domEventHandlers: {
      mousedown(v, line) {
        v.dispatch({ effects: toggleBreak.of(line.from) });
        breaksChanged();
        return true;
      },
    },
  }),
];

// Line decorations by line number: the statement the debugger stopped at, and the line linked to
// the listing row or the bytes pointed at.
function lineField(className) {
  const set = StateEffect.define();
  const field = StateField.define({
    create: () => 0,
    update: (line, tr) => {
      for (const e of tr.effects) if (e.is(set)) line = e.value;
      return line;
    },
    provide: (f) =>
      EditorView.decorations.from(f, (line) => (v) => {
        if (!line || line > v.state.doc.lines) return Decoration.none;
        return Decoration.set([Decoration.line({ class: className }).range(v.state.doc.line(line).from)]);
      }),
  });
  return { set, field };
}
const current = lineField("cm-current-statement");
const linked = lineField("cm-linked");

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
      breakGutter,
      current.field,
      linked.field,
      lintGutter(),
      keymap.of([
        { key: "Mod-Enter", run: () => (run(), true) },
        { key: "F5", run: () => (debug("continue"), true) },
        { key: "F10", run: () => (debug("over"), true) },
        { key: "F11", run: () => (debug("step"), true) },
        // A breakpoint on the cursor's line, for those who steer by keyboard.
        {
          key: "F9",
          run: (v) => {
            v.dispatch({ effects: toggleBreak.of(v.state.doc.lineAt(v.state.selection.main.head).from) });
            breaksChanged();
            return true;
          },
        },
        ...defaultKeymap,
        ...historyKeymap,
        indentWithTab,
      ]),
      EditorView.updateListener.of((u) => {
        if (u.selectionSet && !u.docChanged) linkFromSource(u.state.doc.lineAt(u.state.selection.main.head).number, false);
        if (!u.docChanged) return;
        document.body.dataset.assembled = ""; // until the new text is assembled
        clearTimeout(timer);
        timer = setTimeout(() => (latest = changed()), DEBOUNCE_MS);
      }),
    ],
  }),
});

// A handle on the editor and the console for the browser's console (and the tests, which read
// the whole text and the bytes the program wrote).
const terminal = new Terminal($("console-text"));
window.korvenPlayground = {
  view,
  written: () => Array.from(terminal.written()),
  scrollTo: (at) => EditorView.scrollIntoView(at, { y: "center" }),
};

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
  page.map = listingMap(r.listing);
  showLines($("hex"), hexdump(r.image));
  showLines($("listing"), r.listing);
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
  const tokens = tokenRanges(shown, doc.toString());
  view.dispatch(
    setDiagnostics(
      view.state,
      shown.map((d, k) => {
        const line = doc.line(Math.min(Math.max(d.line, 1), doc.lines));
        // The token the diagnostic is about, where the assembler says which it is.
        const token = tokens[k];
        return {
          from: token ? token.from : line.from,
          to: token ? token.to : line.to,
          severity: d.error ? "error" : "warning",
          message: d.message,
          source: "korven",
        };
      }),
    ),
  );
  breaksChanged();
  buttons();
  $("status").textContent =
    r.image.length > COM_LIMIT
      ? `The image is ${r.image.length} bytes: a .COM program holds at most ${COM_LIMIT}`
      : "";
}

// The tokens the diagnostics are about, as ranges of the editor's text: the assembler gives
// where each begins in bytes of UTF-8, the editor counts UTF-16 units, so the text is walked
// once (in the order of the offsets) where it is not all ASCII. A token runs as the scanner
// reads it: to a blank, a tab, a line end, a comma or a ";", or from a double quote to the next.
function tokenRanges(diagnostics, text) {
  const starts = diagnostics.map((d) => (d.offset === undefined ? -1 : d.offset));
  if (/[^\x00-\x7f]/.test(text)) {
    const order = starts.map((s, k) => k).filter((k) => starts[k] >= 0).sort((a, b) => starts[a] - starts[b]);
    let bytes = 0;
    let at = 0;
    for (const k of order) {
      while (at < text.length && bytes < starts[k]) {
        const c = text.codePointAt(at);
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        at += c >= 0x10000 ? 2 : 1;
      }
      starts[k] = at;
    }
  }
  return starts.map((from) => {
    if (from < 0 || from >= text.length) return null;
    let to = from + 1;
    if (text[from] === '"') {
      while (to < text.length && text[to] !== '"' && text[to] !== "\n") to++;
      if (text[to] === '"') to++;
    } else {
      while (to < text.length && !/[\s,;"]/.test(text[to])) to++;
    }
    return { from, to };
  });
}

// A pane's text as one element a line, so that a line can be marked without drawing the rest.
function showLines(element, text) {
  const lines = text.split("\n");
  if (lines.length && lines[lines.length - 1] === "") lines.pop();
  element.replaceChildren(
    ...lines.map((t, k) => {
      const row = document.createElement("span");
      row.className = "row";
      row.dataset.row = String(k);
      row.textContent = t + "\n";
      return row;
    }),
  );
}

// A run without a result (out of memory, or out of time) shows nothing of itself or of the run
// before it: the reason stands where the counts of a result would, and in the status line.
function showFailure(message) {
  page.result = null;
  page.map = null;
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
  const busy = page.run === "running" || page.run === "waiting";
  $("run").disabled = !usable || busy;
  $("download").disabled = !usable || r.image.length === 0;
  $("stop").disabled = page.run === "";
  $("run").title = why || "Run the program (Ctrl+Enter)";
  $("download").title = why || "Download the .COM image";
  // The debugger starts a run of its own when none is under way; while one runs, only Stop.
  for (const id of ["step", "step-over", "continue", "run-to-cursor"]) {
    $(id).disabled = busy || (!usable && page.run !== "paused");
  }
  $("step-back").disabled = page.run !== "paused" || !page.history;
  $("restart").disabled = !usable || page.run === "";
  document.body.dataset.run = page.run || (page.ended ? "done" : "");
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

// ---- Source, listing and bytes, linked ----
// Pointing at a source line (or putting the cursor on it) marks its listing rows and its bytes
// in the hex pane; pointing at a listing row or a byte marks the line and the others in turn.
function mark(element, rows) {
  for (const old of element.querySelectorAll(".row.linked")) old.classList.remove("linked");
  for (const row of rows) element.children[row]?.classList.add("linked");
}

function markBytes(from, to) {
  const hex = $("hex");
  for (const old of hex.querySelectorAll(".row.linked")) {
    old.classList.remove("linked");
    old.textContent = old.textContent; // drops the marks inside it
  }
  for (let row = Math.floor(from / 16); row * 16 < to && row < hex.children.length; row++) {
    const element = hex.children[row];
    const text = element.textContent;
    const first = Math.max(from - row * 16, 0);
    const last = Math.min(to - row * 16, 16); // past the last byte marked
    const at = (k) => 6 + 3 * k;
    element.replaceChildren(
      text.slice(0, at(first)),
      Object.assign(document.createElement("mark"), { textContent: text.slice(at(first), at(last) - 1) }),
      text.slice(at(last) - 1),
    );
    element.classList.add("linked");
  }
}

function linkFromSource(line, fromPointer) {
  const entry = page.map?.lines.get(line);
  mark($("listing"), entry ? entry.rows : []);
  if (entry && entry.to > entry.from) markBytes(entry.from, entry.to);
  else markBytes(0, 0);
  if (fromPointer) view.dispatch({ effects: linked.set.of(0) });
}

function linkToSource(line, fromListing) {
  view.dispatch({ effects: linked.set.of(line) });
  const entry = page.map?.lines.get(line);
  if (fromListing) {
    if (entry && entry.to > entry.from) markBytes(entry.from, entry.to);
    else markBytes(0, 0);
  } else mark($("listing"), entry ? entry.rows : []);
}

view.contentDOM.addEventListener("mousemove", (e) => {
  const at = view.posAtCoords({ x: e.clientX, y: e.clientY });
  if (at !== null) linkFromSource(view.state.doc.lineAt(at).number, true);
});
$("listing").addEventListener("mousemove", (e) => {
  const row = e.target.closest(".row");
  if (!row || !page.map) return;
  const line = page.map.rows[Number(row.dataset.row)];
  mark($("listing"), line ? page.map.lines.get(line).rows : []);
  linkToSource(line || 0, true);
});
$("hex").addEventListener("mousemove", (e) => {
  const row = e.target.closest(".row");
  if (!row || !page.map) return;
  // The byte under the pointer, from the column of the character there.
  const caret = document.caretRangeFromPoint(e.clientX, e.clientY);
  if (!caret) return;
  let column = caret.startOffset;
  for (let node = caret.startContainer; node && node !== row; node = node.parentNode) {
    for (let before = node.previousSibling; before; before = before.previousSibling) column += before.textContent.length;
  }
  const k = column < 6 ? -1 : column < 53 ? Math.floor((column - 6) / 3) : column - 56;
  if (k < 0 || k > 15) return;
  const line = page.map.lineAtOffset(Number(row.dataset.row) * 16 + k);
  const entry = page.map.lines.get(line);
  if (entry) markBytes(entry.from, entry.to);
  linkToSource(line, false);
});

// ---- The run and the debugger ----
const terminalFrame = () => {
  terminal.render();
  requestAnimationFrame(terminalFrame);
};
requestAnimationFrame(terminalFrame);

const machine = new Machine(new URL("machine-worker.js", import.meta.url), {
  output: (bytes) => terminal.write(bytes),
  screen: (mode, bytes) => showScreen(mode, bytes),
  // The program waits for a key: the console, where it is typed, comes into view.
  waiting() {
    page.run = "waiting";
    $("console").classList.add("waiting");
    $("exit-code").textContent = "Waiting for a key: type it into the console";
    selectPane("console");
    if (document.activeElement === document.body || document.activeElement?.tagName === "BUTTON") $("console").focus();
    buttons();
  },
  paused: (state) => paused(state),
  ended: (outcome) => ended(outcome),
  failed(message) {
    finish(`Exit code - (the machine failed: ${message})`);
    $("status").textContent = `The machine failed: ${message}`;
  },
});
const debuggerView = new Debugger({
  registers: $("registers"),
  flags: $("flags"),
  stack: $("stack"),
  memory: $("memory"),
  follow: $("memory-follow"),
  address: $("memory-address"),
  disassembly: $("disassembly"),
});

function finish(exitLine) {
  machine.stop();
  page.run = "";
  page.ended = true;
  page.history = 0;
  $("exit-code").textContent = exitLine;
  $("console").classList.remove("waiting");
  view.dispatch({ effects: current.set.of(0) });
  $("debug-where").textContent = "";
  terminal.render();
  buttons();
}

function ended(o) {
  // The endings korven-run reports with a message of its own show it, as korven-run prints it.
  const name = comName();
  const code = o.ending === "exited" || o.ending === "divide overflow" ? `Exit code ${o.exitCode}` : "Exit code -";
  finish(o.message ? `${code} (stopped: ${o.message})` : code);
  $("status").textContent = o.message ? `korven-run: ${name}: ${o.message}` : "";
}

// The name korven-run would be given the image by: the source's, ending in .com.
const comName = () => page.name.replace(/\.[^.]*$/, "") + ".com";

// Starts the program on a fresh machine: the box's text as its standard input when the box is
// filled, else the keys typed into the console.
async function start() {
  await settled();
  const r = page.result;
  if (!r || r.errors) return false;
  machine.stop();
  page.ran = r;
  page.run = "running";
  page.ended = false;
  terminal.clear();
  $("screen-box").open = false;
  $("exit-code").textContent = "Running…";
  $("status").textContent = "";
  buttons();
  const box = $("stdin").value;
  const input = box === "" ? null : new TextEncoder().encode(box);
  try {
    const state = await machine.load(r.image.slice(), input, r.map);
    page.cs = state.regs[9];
    debuggerView.begin(state);
    sendBreaks();
    return state;
  } catch (e) {
    if (page.run === "") return false; // the machine failed and said so
    finish("Exit code -");
    $("status").textContent = `korven-run: ${comName()}: ${e.message}`;
    return false;
  }
}

async function run() {
  if (page.run === "running" || page.run === "waiting") return;
  selectPane("console");
  if (await start()) go("run");
}

function go(how, target) {
  page.run = "running";
  $("exit-code").textContent = "Running…";
  $("debug-where").textContent = "";
  view.dispatch({ effects: current.set.of(0) });
  buttons();
  machine.go(how, target);
}

// The debugger's buttons. With no run under way, the program is loaded and stops at its first
// instruction (Step, Step over) or runs to the next breakpoint (Continue) or the cursor.
async function debug(how) {
  if (page.run === "running" || page.run === "waiting") return;
  let target = -1;
  if (how === "to") {
    const line = view.state.doc.lineAt(view.state.selection.main.head).number;
    const entry = page.map?.lines.get(line);
    if (!entry || entry.address === null || entry.to === entry.from) {
      $("status").textContent = `Line ${line} has no instruction to run to`;
      return;
    }
    target = -2; // worked out once the program's segment is known
    page.toAddress = entry.address;
  }
  if (page.run !== "paused") {
    selectPane("debug");
    const state = await start();
    if (!state) return;
    if (how === "step" || how === "over") {
      paused(state);
      return;
    }
  }
  if (target === -2) target = page.cs * 16 + page.toAddress;
  go(how, target);
}

let stops = 0;
function paused(state) {
  page.run = "paused";
  document.body.dataset.stops = String(++stops);
  page.history = state.history;
  $("console").classList.remove("waiting");
  $("exit-code").textContent = `Paused after ${state.executed} instructions`;
  debuggerView.show(state, page.ran?.map || "");
  const [cs, ip] = [state.regs[9], state.regs[12]];
  const line = cs === page.cs && page.map ? page.map.lineAtAddress(ip) : 0;
  view.dispatch({ effects: current.set.of(line) });
  if (line) view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.line(line).from, { y: "nearest" }) });
  $("debug-where").textContent = `${hex4(cs)}:${hex4(ip)}${line ? `, line ${line}` : ""}`;
  showScreen(state.memory[0x449], state.memory[0x449] === 0x13 ? state.memory.subarray(0xa0000, 0xa0000 + 64000) : state.memory.subarray(0xb8000, 0xb8000 + 4000));
  if ($("pane-debug").hidden && $("pane-console").hidden) selectPane("debug");
  buttons();
}

const hex4 = (n) => n.toString(16).toUpperCase().padStart(4, "0");

// The breakpoints as linear addresses in the program's segment, through the listing.
function breakAddresses() {
  const list = [];
  const set = view.state.field(breakpoints);
  const cs = page.cs ?? 0x1000;
  for (let it = set.iter(); it.value; it.next()) {
    const entry = page.map?.lines.get(view.state.doc.lineAt(it.from).number);
    if (entry && entry.address !== null && entry.to > entry.from) list.push(cs * 16 + entry.address);
  }
  return list;
}
function sendBreaks() {
  machine.send({ type: "breaks", list: breakAddresses() });
}
function breaksChanged() {
  if (machine.alive) sendBreaks();
}

function showScreen(mode, bytes) {
  if (drawScreen($("screen"), mode, bytes)) $("screen-box").open = true;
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
$("stop").addEventListener("click", () => {
  if (page.run === "") return;
  machine.halt();
  finish("Exit code - (stopped)");
});
$("step").addEventListener("click", () => debug("step"));
$("step-over").addEventListener("click", () => debug("over"));
$("continue").addEventListener("click", () => debug("continue"));
$("run-to-cursor").addEventListener("click", () => debug("to"));
$("step-back").addEventListener("click", () => page.run === "paused" && machine.send({ type: "back" }));
$("restart").addEventListener("click", async () => {
  const state = await start();
  if (state) paused(state);
});

// Keys typed into the console go to the program, as a keyboard would give them.
function keyBytes(e) {
  if (e.altKey || e.metaKey) return null;
  const named = { Enter: 13, Backspace: 8, Tab: 9, Escape: 27 };
  if (named[e.key] !== undefined) return [named[e.key]];
  if (e.ctrlKey) return /^[a-z]$/i.test(e.key) ? [e.key.toUpperCase().charCodeAt(0) - 64] : null;
  if (e.key.length === 1 && e.key.charCodeAt(0) < 0x80) return [e.key.charCodeAt(0)];
  return null;
}
$("console").addEventListener("keydown", (e) => {
  const bytes = keyBytes(e);
  if (!bytes || !machine.alive) return;
  e.preventDefault();
  machine.send({ type: "key", bytes });
  if (page.run === "waiting") {
    page.run = "running";
    $("console").classList.remove("waiting");
    $("exit-code").textContent = "Running…";
    buttons();
  }
});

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
// Another program starts with a clean console: nothing of the last one's run stays on screen.
function clearRun() {
  if (page.run !== "") finish("Exit code -");
  terminal.clear();
  $("exit-code").textContent = "Exit code -";
  page.ended = false;
  $("screen-box").open = false;
  view.dispatch({ effects: clearBreaks.of(null) });
  buttons();
}
function loadExample(name) {
  const example = examples[name];
  clearRun();
  page.name = name;
  menu.value = name;
  $("stdin").value = example.input || "";
  setSource(example.source);
}
menu.addEventListener("change", () => {
  if (menu.value) loadExample(menu.value);
  else {
    clearRun();
    page.name = DEFAULT_NAME;
  }
});

// ---- Offline: the service worker keeps the page's files after this first load ----
if ("serviceWorker" in navigator) {
  navigator.serviceWorker.register(new URL("sw.js", import.meta.url)).catch(() => {});
}

// ---- Start: the source of the link, or the first program ----
const shared = await sourceFrom(location.hash);
if (shared.source !== null) {
  setSource(shared.source);
} else {
  loadExample("hello.asm" in examples ? "hello.asm" : Object.keys(examples)[0]);
  if (shared.refused) {
    await settled();
    $("status").textContent = shared.refused;
  }
}
