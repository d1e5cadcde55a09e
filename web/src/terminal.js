// The console as a DOS screen shows a program's output: bytes above 7Fh in code page 437, a
// carriage return back to the start of the line, a line feed on to the next one (the way a
// terminal shows korven-run's output), a backspace one column back. Every byte is kept as well,
// so that what the program wrote can be compared with korven-run's output byte for byte.
import { decodeCp437 } from "./cp437.js";

// The text kept on screen: a program that prints for ever does not take the page's memory.
const KEPT = 1 << 20;
const KEPT_BYTES = 1 << 24;

export class Terminal {
  constructor(element) {
    this.element = element;
    this.clear();
  }

  clear() {
    this.done = ""; // the lines above the cursor's, each with its line feed
    this.line = []; // the cursor's line, a character a column
    this.column = 0;
    this.chunks = []; // the bytes written, as they came
    this.size = 0;
    this.dirty = true;
    this.render();
  }

  write(bytes) {
    if (this.size < KEPT_BYTES) {
      this.chunks.push(bytes);
      this.size += bytes.length;
    }
    for (const b of bytes) {
      if (b === 0x0d) this.column = 0;
      else if (b === 0x0a) {
        this.done += this.line.join("") + "\n";
        this.line = [];
        this.column = 0;
      } else if (b === 0x08) this.column = Math.max(0, this.column - 1);
      else if (b === 0x07) continue; // the bell
      else {
        while (this.line.length < this.column) this.line.push(" ");
        this.line[this.column++] = decodeCp437([b]);
      }
    }
    if (this.done.length > KEPT) this.done = this.done.slice(this.done.length - KEPT);
    this.dirty = true;
  }

  // Every byte written (the first 16 MiB of them).
  written() {
    const all = new Uint8Array(this.size);
    let at = 0;
    for (const c of this.chunks) all.set(c, (at += c.length) - c.length);
    return all;
  }

  text() {
    return this.done + this.line.join("");
  }

  // Drawn at most once a frame, however often the program writes.
  render() {
    if (!this.dirty) return;
    this.dirty = false;
    this.element.textContent = this.text();
  }
}
