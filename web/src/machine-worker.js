// The program's machine in its own thread: korven-run's 8086 and DOS compiled to WebAssembly
// (korven-machine.mjs). The page starts one worker for each run and ends it with terminate()
// whenever it must stop at once, so nothing here has to answer quickly; it still runs in slices,
// so that output, the screen and typed keys flow while a program runs.
//
// Messages from the page:
//   { type: "load", image, input, map }  input: the bytes of a redirected standard input, or
//                                    null for the console's keys; map: korven-list's map, whose
//                                    names the disassembly shows
//   { type: "go", how, target }      how: "run" (freely; breakpoints stop it), "continue",
//                                    "step", "over", "to" (target: a linear address)
//   { type: "back" }                 undo the last instruction
//   { type: "breaks", list }         the breakpoints, by linear address
//   { type: "key", bytes }           keys typed into the console
//   { type: "stop" }                 send what is written and stop: the page ends the worker
// Messages to the page:
//   { type: "loaded" } | { type: "refused", message }
//   { type: "output", bytes }        what the program wrote (handles 1 and 2), in order
//   { type: "screen", mode, bytes }  the text screen (4000 bytes at B800h) or mode 13h (64000)
//   { type: "waiting" }              the program waits for a key that is not typed yet
//   { type: "paused", state }        stopped in the debugger (see pausedState)
//   { type: "ended", ending, exitCode, message, executed }
//   { type: "failed", message }      the machine itself failed
//   { type: "stopped" }              the answer to "stop", after the last output
import createMachine from "./korven-machine.mjs";

const SLICE_MS = 12; // between two looks at the page's messages
const SCREEN_MS = 100; // how often the screen is sent while it changes

// The machine's answers to machine_go (machine_web.cpp).
const PAUSED = 0; // the budget is spent
const WAITING = 1; // a key is awaited
const ENDED = 2; // the program ended, or the machine stopped it
const STOPPED = 3; // a breakpoint, the end of a step or the target was reached

let m = null; // the module
let running = false;
let stopping = false;
let waitingForKey = false;
let how = "run";
let target = -1;
let lastScreen = null;
let lastScreenAt = 0;
let lastRegisters = null;

const post = (message, transfer) => self.postMessage(message, transfer || []);

// A turn of the event loop without the clamping of setTimeout, so that a message waiting for the
// worker is read between two slices.
const channel = new MessageChannel();
const turns = [];
channel.port1.onmessage = () => turns.shift()();
const nextTurn = () => new Promise((resolve) => (turns.push(resolve), channel.port2.postMessage(0)));

function flushOutput() {
  const size = m._machine_output_size() >>> 0;
  if (size === 0) return;
  const at = m._machine_output();
  const bytes = m.HEAPU8.slice(at, at + size);
  m._machine_output_clear();
  post({ type: "output", bytes }, [bytes.buffer]);
}

// The screen the BIOS says is showing (the video mode at 0040:0049): 13h is 320x200 with a byte
// a pixel at A000:0000; any other is taken as 80x25 text at B800:0000, a character and its
// colours a cell. Sent only when it changed.
function flushScreen(force) {
  const now = performance.now();
  if (!force && now - lastScreenAt < SCREEN_MS) return;
  lastScreenAt = now;
  const memory = m._machine_memory();
  const mode = m.HEAPU8[memory + 0x449];
  const [from, size] = mode === 0x13 ? [0xa0000, 64000] : [0xb8000, 4000];
  const view = m.HEAPU8.subarray(memory + from, memory + from + size);
  if (lastScreen && lastScreen.mode === mode && lastScreen.bytes.every((b, k) => b === view[k])) return;
  lastScreen = { mode, bytes: view.slice() };
  const bytes = view.slice();
  post({ type: "screen", mode, bytes }, [bytes.buffer]);
}

function registers() {
  const at = m._machine_registers() >>> 1;
  return Array.from(m.HEAPU16.subarray(at, at + 14));
}

function cString(pointer) {
  let end = pointer;
  while (m.HEAPU8[end] !== 0) end++;
  return new TextDecoder().decode(m.HEAPU8.subarray(pointer, end));
}

// What the debugger shows while stopped: the registers (AX CX DX BX SP BP SI DI ES CS SS DS IP
// FLAGS), those before the last step, the whole memory (the page reads the stack, the memory
// view and the screen from it), the disassembly around CS:IP and how far the history reaches.
function pausedState() {
  const regs = registers();
  const memory = m._machine_memory();
  const state = {
    regs,
    before: lastRegisters,
    memory: m.HEAPU8.slice(memory, memory + 0x100000),
    disassembly: cString(m._machine_disassembly(8)),
    history: m._machine_history() >>> 0,
    executed: m._machine_executed(),
  };
  lastRegisters = regs;
  return state;
}

async function go() {
  if (running) return;
  running = true;
  try {
    let budget = 20000;
    for (;;) {
      const started = performance.now();
      const answer = m._machine_go(howCode(how), target, budget);
      const took = performance.now() - started;
      // The budget follows the speed, so that a slice takes about SLICE_MS.
      if (took < SLICE_MS / 2 && budget < 50_000_000) budget *= 2;
      else if (took > SLICE_MS * 2 && budget > 1000) budget = Math.floor(budget / 2);
      flushOutput();
      if (answer === ENDED) {
        flushScreen(true);
        post({
          type: "ended",
          ending: cString(m._machine_ending()),
          exitCode: m._machine_exit_code(),
          message: cString(m._machine_message()),
          executed: m._machine_executed(),
        });
        return;
      }
      if (answer === STOPPED) {
        flushScreen(true);
        post({ type: "paused", state: pausedState() });
        return;
      }
      flushScreen(false);
      if (answer === WAITING) {
        waitingForKey = true;
        post({ type: "waiting" });
        return; // a key message goes on
      }
      await nextTurn();
      if (stopping) return;
    }
  } catch (e) {
    post({ type: "failed", message: String(e && e.message ? e.message : e) });
  } finally {
    running = false;
  }
}

const HOW = { run: 0, continue: 1, step: 2, over: 3, to: 4 };
const howCode = (name) => HOW[name];

function withBytes(bytes, body) {
  const at = m._malloc(Math.max(bytes.length, 1));
  m.HEAPU8.set(bytes, at);
  try {
    return body(at);
  } finally {
    m._free(at);
  }
}

const ready = createMachine();
self.onmessage = async ({ data }) => {
  try {
    m = await ready;
    switch (data.type) {
    case "load": {
      const redirected = data.input !== null;
      const input = redirected ? data.input : new Uint8Array();
      const error = withBytes(data.image, (image) =>
        withBytes(input, (text) =>
          cString(m._machine_load(image, data.image.length, text, input.length, redirected ? 1 : 0))),
      );
      if (error) post({ type: "refused", message: error });
      else {
        const map = new TextEncoder().encode(data.map || "");
        withBytes(map, (at) => m._machine_names(at, map.length));
        lastRegisters = registers();
        post({ type: "loaded", state: pausedState() });
      }
      break;
    }
    case "breaks":
      m._machine_clear_breaks();
      for (const linear of data.list) m._machine_break(linear);
      break;
    case "go":
      how = data.how;
      target = data.target ?? -1;
      go();
      break;
    case "back":
      if (!running) {
        m._machine_step_back();
        post({ type: "paused", state: pausedState() });
      }
      break;
    case "stop":
      stopping = true;
      flushOutput();
      post({ type: "stopped" });
      break;
    case "key":
      for (const b of data.bytes) m._machine_key(b);
      if (waitingForKey) {
        waitingForKey = false;
        go();
      }
      break;
    }
  } catch (e) {
    post({ type: "failed", message: String(e && e.message ? e.message : e) });
  }
};
