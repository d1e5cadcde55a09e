// The assembler in its own thread, so that no source, however large or hostile, stalls the page:
// the page ends this worker and starts a new one when a run takes too long.
import createKorven from "./korven-web.mjs";

const ready = createKorven();
const decoder = new TextDecoder();

function text(k, pointer, size) {
  return decoder.decode(k.HEAPU8.subarray(pointer, pointer + size));
}

function cString(k, pointer) {
  let end = pointer;
  while (k.HEAPU8[end] !== 0) end++;
  return text(k, pointer, end - pointer);
}

// What korven says when its memory runs out; the page shows it as the reason nothing is shown.
const OUT_OF_MEMORY = "Memory allocation error!";

function assemble(k, name, source) {
  const bytes = new TextEncoder().encode(source);
  const nameBytes = new TextEncoder().encode(name + "\0");
  const at = k._malloc(bytes.length + 1);
  const nameAt = k._malloc(nameBytes.length);
  if (!at || !nameAt) {
    k._free(at);
    k._free(nameAt);
    throw new Error(OUT_OF_MEMORY); // no room even for the source
  }
  k.HEAPU8.set(bytes, at);
  k.HEAPU8.set(nameBytes, nameAt);
  k._korven_assemble(nameAt, at, bytes.length);
  k._free(at);
  k._free(nameAt);
  // A run that failed has no image, listing or diagnostics to show, not even a part of them.
  const failure = cString(k, k._korven_failure());
  if (failure) throw new Error(failure);
  const diagnostics = [];
  for (let i = 0, n = k._korven_diagnostic_count(); i < n; i++) {
    diagnostics.push({
      line: k._korven_diagnostic_line(i) >>> 0,
      error: k._korven_diagnostic_is_error(i) !== 0,
      message: cString(k, k._korven_diagnostic_message(i)),
      text: cString(k, k._korven_diagnostic_text(i)),
      // Where the token it is about begins in the source, in bytes (an assembler without the
      // accessor leaves it out, and the whole line is marked).
      offset: k._korven_diagnostic_offset ? k._korven_diagnostic_offset(i) >>> 0 : undefined,
    });
  }
  const imageAt = k._korven_image();
  return {
    image: k.HEAPU8.slice(imageAt, imageAt + (k._korven_image_size() >>> 0)),
    listing: text(k, k._korven_listing(), k._korven_listing_size() >>> 0),
    map: text(k, k._korven_map(), k._korven_map_size() >>> 0),
    diagnostics,
    errors: k._korven_errors() >>> 0,
    warnings: k._korven_warnings() >>> 0,
    lines: k._korven_lines() >>> 0,
  };
}

self.onmessage = async ({ data }) => {
  try {
    const result = assemble(await ready, data.name, data.source);
    self.postMessage({ id: data.id, result }, [result.image.buffer]);
  } catch (e) {
    self.postMessage({ id: data.id, failure: String(e && e.message ? e.message : e) });
  }
};
