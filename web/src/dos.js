// Runs a .COM image on DOS in the browser: DOSBox compiled to WebAssembly (the emulators package,
// served from the page's own emulators/ folder), in a worker of its own for every run.
//
// The program runs from a batch file with its standard input and output redirected to files,
// which are read back when the batch file has written its last one:
//   IN.TXT   the text of the input box, then 1Ah, the character DOS gives at the end of input
//            (DOSBox itself would hand back a stale byte there, and a program waiting for 1Ah
//            would never end);
//   OUT.TXT  what the program wrote to standard output, byte for byte;
//   RC.TXT   the exit code, found with a ladder of IF ERRORLEVEL tests;
//   DONE.TXT the mark that the batch file has finished.
// What the program draws on the screen (INT 10h) is taken as a picture at the end.
const END_OF_INPUT = 0x1a;
const POLL_MS = 40;
const SCREEN_SETTLE_MS = 150;
export const TIME_LIMIT_MS = 20000;

function batch() {
  const lines = ["@ECHO OFF", "CLS", "PROG.COM < IN.TXT > OUT.TXT", "SET RC=0"];
  for (let n = 1; n <= 255; n++) lines.push(`IF ERRORLEVEL ${n} SET RC=${n}`);
  // Then it waits, so that the screen stays as the program left it, without a prompt.
  lines.push("ECHO %RC%> RC.TXT", "ECHO done> DONE.TXT", "PAUSE > NUL");
  return lines.join("\r\n") + "\r\n";
}

const CONFIG = `[sdl]
autolock=false
[cpu]
cycles=max
[autoexec]
mount c .
c:
call RUN.BAT
`;

function names(tree, into = new Set()) {
  for (const node of tree.nodes || []) {
    into.add(node.name.toUpperCase());
  }
  return into;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs the image. `signal` (an AbortSignal) stops it early. Resolves to
//   { output: Uint8Array, exitCode: number | null, stopped: "" | "time" | "user", screen: ImageData | null }
export async function runCom(image, input, { signal, timeLimitMs = TIME_LIMIT_MS } = {}) {
  const emulators = globalThis.emulators;
  emulators.pathPrefix = new URL("emulators/", document.baseURI).href;
  const stdin = new TextEncoder().encode(input);
  const inFile = new Uint8Array(stdin.length + 1);
  inFile.set(stdin);
  inFile[stdin.length] = END_OF_INPUT;
  const ci = await emulators.dosboxWorker([
    { path: "PROG.COM", contents: image },
    { path: "IN.TXT", contents: inFile },
    { path: "RUN.BAT", contents: new TextEncoder().encode(batch()) },
    { dosboxConf: CONFIG, jsdosConf: { version: "8" } },
  ]);
  let stopped = "";
  try {
    const deadline = performance.now() + timeLimitMs;
    for (;;) {
      if (signal && signal.aborted) {
        stopped = "user";
        break;
      }
      if (performance.now() > deadline) {
        stopped = "time";
        break;
      }
      if (names(await ci.fsTree()).has("DONE.TXT")) break;
      await sleep(POLL_MS);
    }
    await sleep(SCREEN_SETTLE_MS); // the last frame reaches the page
    const screen = await ci.screenshot().catch(() => null);
    // A program stopped early keeps what it had written so far.
    const output = await ci.fsReadFile("OUT.TXT").catch(() => new Uint8Array());
    if (stopped) return { output, exitCode: null, stopped, screen };
    const rc = new TextDecoder().decode(await ci.fsReadFile("RC.TXT"));
    return { output, exitCode: Number.parseInt(rc, 10), stopped, screen };
  } finally {
    await ci.exit().catch(() => {});
  }
}
