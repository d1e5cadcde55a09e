// The image as DOS loads it: sixteen bytes a line, each line with the address the first of them
// gets in a .COM program (offset 0100h in its segment), the bytes in hexadecimal, and the
// printable ones as text. An image can be far larger than any .COM program (reservations add up
// to megabytes); the dump stops at 64 KiB and says how much it leaves out.
export const LOAD_ADDRESS = 0x100;
export const SHOWN = 0x10000;

const hex = (n, width) => n.toString(16).toUpperCase().padStart(width, "0");

export function hexdump(image) {
  const lines = [];
  const end = Math.min(image.length, SHOWN);
  for (let at = 0; at < end; at += 16) {
    const row = image.subarray(at, Math.min(at + 16, end));
    const bytes = Array.from(row, (b) => hex(b, 2)).join(" ");
    const text = Array.from(row, (b) => (b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${hex((LOAD_ADDRESS + at) & 0xffff, 4)}  ${bytes.padEnd(47)}  |${text}|`);
  }
  if (image.length > end) {
    lines.push(`(${image.length - end} more bytes not shown: a .COM program holds at most 65280)`);
  }
  return lines.join("\n");
}
