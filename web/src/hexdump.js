// The image as DOS loads it: sixteen bytes a line, each line with the address the first of them
// gets in a .COM program (offset 0100h in its segment), the bytes in hexadecimal, and the
// printable ones as text.
export const LOAD_ADDRESS = 0x100;

const hex = (n, width) => n.toString(16).toUpperCase().padStart(width, "0");

export function hexdump(image) {
  const lines = [];
  for (let at = 0; at < image.length; at += 16) {
    const row = image.subarray(at, at + 16);
    const bytes = Array.from(row, (b) => hex(b, 2)).join(" ");
    const text = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${hex((LOAD_ADDRESS + at) & 0xffff, 4)}  ${bytes.padEnd(47)}  |${text}|`);
  }
  return lines.join("\n");
}
