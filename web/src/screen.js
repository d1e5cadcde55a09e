// The machine's screen, drawn from its memory: 80x25 text at B800h (a character and its colour
// byte a cell; blink is shown as a bright background, as most adapters can be told to), or mode
// 13h at A000h, 320x200 with a byte a pixel through the VGA's default palette.
import { decodeCp437 } from "./cp437.js";

const CGA = [
  "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
  "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
];

// The VGA's palette at power on: the sixteen colours above, sixteen greys, then 24 hues at three
// brightnesses and three saturations, then black.
function defaultPalette() {
  const rgb = CGA.map((c) => [1, 3, 5].map((k) => Number.parseInt(c.slice(k, k + 2), 16)));
  const greys = [0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63];
  for (const g of greys) rgb.push([g * 4, g * 4, g * 4]);
  for (const [high, low] of [[63, 0], [63, 31], [63, 45], [28, 0], [28, 14], [28, 20], [16, 0], [16, 8], [16, 11]]) {
    const ramp = [low, low + (high - low) / 4, low + (high - low) / 2, low + (3 * (high - low)) / 4, high];
    // Around the wheel: blue, magenta, red, yellow, green, cyan and back, in 24 steps.
    const steps = [];
    for (let k = 0; k < 5; k++) steps.push([ramp[k], low, high]);
    for (let k = 3; k >= 1; k--) steps.push([high, low, ramp[k]]);
    for (let k = 0; k < 5; k++) steps.push([high, ramp[k], low]);
    for (let k = 3; k >= 1; k--) steps.push([ramp[k], high, low]);
    for (let k = 0; k < 5; k++) steps.push([low, high, ramp[k]]);
    for (let k = 3; k >= 1; k--) steps.push([low, ramp[k], high]);
    for (const [r, g, b] of steps) rgb.push([r * 4, g * 4, b * 4].map(Math.round));
    if (rgb.length >= 248) break;
  }
  while (rgb.length < 256) rgb.push([0, 0, 0]);
  return rgb.slice(0, 256);
}
const PALETTE = defaultPalette();

// Draws the screen; returns whether anything is on it (a character other than a blank, or a
// pixel that is not black), so that the page opens the pane only then.
export function drawScreen(canvas, mode, bytes) {
  const g = canvas.getContext("2d");
  if (mode === 0x13) {
    canvas.width = 320;
    canvas.height = 200;
    const picture = g.createImageData(320, 200);
    let lit = false;
    for (let k = 0; k < 64000; k++) {
      const [r, gr, b] = PALETTE[bytes[k]];
      picture.data.set([r, gr, b, 255], k * 4);
      lit ||= bytes[k] !== 0;
    }
    g.putImageData(picture, 0, 0);
    return lit;
  }
  canvas.width = 640;
  canvas.height = 400;
  g.fillStyle = "#000";
  g.fillRect(0, 0, 640, 400);
  g.font = "15px ui-monospace, 'DejaVu Sans Mono', monospace";
  g.textBaseline = "top";
  let lit = false;
  for (let cell = 0; cell < 2000; cell++) {
    const c = bytes[cell * 2];
    const attribute = bytes[cell * 2 + 1];
    const x = (cell % 80) * 8;
    const y = Math.floor(cell / 80) * 16;
    if ((attribute >> 4) !== 0) {
      g.fillStyle = CGA[attribute >> 4];
      g.fillRect(x, y, 8, 16);
      lit = true;
    }
    if (c !== 0 && c !== 0x20) {
      g.fillStyle = CGA[attribute & 15];
      g.fillText(decodeCp437([c]), x, y + 1, 8);
      lit = true;
    }
  }
  return lit;
}
