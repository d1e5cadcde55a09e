// Times the playground's machine in Debian's chromium: a loop run to korven-run's limit of
// 100,000,000 instructions (the machine at full speed), and Run to cursor past 524,288 rounds of
// a LOOP (the debugger, which keeps every instruction for Step back). Prints the medians of
// REPS runs (default 3) in millions of instructions a second.
//   web/build.sh && node bench/playground.mjs
import { openPage, startBrowser, startServer, assembled } from "../web/tests/harness.mjs";

const reps = Number(process.env.REPS || 3);
const server = await startServer();
const browser = await startBrowser();
const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function load(page, source) {
  await page.evaluate((text) => {
    const { view } = window.korvenPlayground;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } });
  }, source);
  await page.waitForFunction((text) => window.korvenPlayground.view.state.doc.toString() === text, source);
  await page.waitForTimeout(300);
  await assembled(page);
}

try {
  const { page } = await openPage(browser, server.address);
  const full = [];
  const debug = [];
  for (let k = 0; k < reps; k++) {
    await load(page, "L: ADD AX, 01\nJMP L\n");
    let start = performance.now();
    await page.click("#run");
    await page.waitForFunction(() => document.body.dataset.run === "done", null, { timeout: 300000 });
    full.push(100e6 / ((performance.now() - start) / 1000) / 1e6);

    // 8 rounds of 65,536 LOOPs, then the NOP the cursor is on; the page says how many ran.
    await load(page, "MOV CX, 0\nMOV DX, 08\nL: LOOP L\nDEC DX\nJNZ L\nNOP\nINT 020\n");
    await page.evaluate(() => {
      const { view } = window.korvenPlayground;
      view.dispatch({ selection: { anchor: view.state.doc.line(6).from } });
    });
    start = performance.now();
    await page.click("#run-to-cursor");
    await page.waitForFunction(() => document.body.dataset.run === "paused", null, { timeout: 300000 });
    const seconds = (performance.now() - start) / 1000;
    const ran = Number((await page.textContent("#exit-code")).match(/after (\d+) instructions/)[1]);
    debug.push(ran / seconds / 1e6);
    await page.click("#stop");
  }
  console.log(`machine, Run:           ${median(full).toFixed(1)} million instructions/s`);
  console.log(`debugger, Run to cursor: ${median(debug).toFixed(1)} million instructions/s`);
} finally {
  await browser.close();
  server.stop();
}
