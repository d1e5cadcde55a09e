// What the listing says about each source line: the address its statement starts at and the
// bytes it put into the image. A listing row is the line's number, the address, up to eight
// bytes in hexadecimal (a "-" after them when the next row goes on with the same statement) and
// the source text; a reservation shows as "00<rep N>" (N bytes in hexadecimal). The image is the
// rows' bytes in order, so a row's place in the image is the count of the bytes before it.
const ROW = /^ *(\d+)(?: ([0-9A-F]{4}) (?:00<rep ([0-9A-F]+)h>|([0-9A-F]+)))?/;

export function listingMap(listing) {
  const lines = new Map(); // source line -> { address, from, to, rows: [listing row] }
  const rows = []; // listing row -> source line (0: none)
  const byOffset = []; // [image offset, source line], by offset
  let offset = 0;
  listing.split("\n").forEach((text, row) => {
    const m = text.match(ROW);
    if (!m) {
      rows.push(0);
      return;
    }
    const line = Number(m[1]);
    rows.push(line);
    let entry = lines.get(line);
    if (!entry) lines.set(line, (entry = { address: null, from: offset, to: offset, rows: [] }));
    entry.rows.push(row);
    if (m[2] === undefined) return;
    const address = Number.parseInt(m[2], 16);
    if (entry.address === null) entry.address = address;
    const size = m[3] !== undefined ? Number.parseInt(m[3], 16) : m[4].length / 2;
    if (size > 0) byOffset.push([offset, line]);
    offset += size;
    entry.to = offset;
  });
  return {
    lines,
    rows,
    // The source line whose bytes hold the image offset.
    lineAtOffset(at) {
      let lo = 0;
      let hi = byOffset.length - 1;
      let found = 0;
      while (lo <= hi) {
        const mid = (lo + hi) >> 1;
        if (byOffset[mid][0] <= at) {
          found = byOffset[mid][1];
          lo = mid + 1;
        } else hi = mid - 1;
      }
      return found && at < lines.get(found).to ? found : 0;
    },
    // The source line of the statement at an address in the program's segment (the first one
    // that starts there: a label alone on its line puts no bytes there).
    lineAtAddress(address) {
      let best = 0;
      for (const [line, entry] of lines) {
        if (entry.address === address && entry.to > entry.from) return line;
        if (entry.address === address && !best) best = line;
      }
      return best;
    },
  };
}
