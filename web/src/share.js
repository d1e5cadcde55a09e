// A link that holds the program: the source, compressed (raw deflate) and written in URL-safe
// base64 into the page's fragment, which never leaves the browser.
const PREFIX = "src=";

function toBase64Url(bytes) {
  let binary = "";
  for (let k = 0; k < bytes.length; k += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
  }
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

function fromBase64Url(text) {
  const binary = atob(text.replace(/-/g, "+").replace(/_/g, "/"));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function pipe(bytes, transform) {
  const stream = new Blob([bytes]).stream().pipeThrough(transform);
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

export async function fragmentFor(source) {
  const packed = await pipe(new TextEncoder().encode(source), new CompressionStream("deflate-raw"));
  return "#" + PREFIX + toBase64Url(packed);
}

// The most a link may expand to: far above any program a person writes (the largest example is a
// few kilobytes; a million statements are about 8 MiB), and far below what stalls the tab (a link
// of 652 KB would otherwise unpack to 480 MiB).
export const LINK_LIMIT = 16 << 20;

// What a fragment holds: { source } with the source, { source: null } when it holds none (or one
// that cannot be read), or { source: null, refused } when it unpacks to more than LINK_LIMIT,
// which is found out as it unpacks, before any more of it is taken.
export async function sourceFrom(fragment) {
  const body = fragment.replace(/^#/, "");
  if (!body.startsWith(PREFIX)) return { source: null };
  try {
    const packed = fromBase64Url(body.slice(PREFIX.length));
    const reader = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
    const parts = [];
    let size = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.length;
      if (size > LINK_LIMIT) {
        reader.cancel().catch(() => {});
        return {
          source: null,
          refused: `The link holds a source of more than ${LINK_LIMIT >> 20} MiB, the most a link may hold: it is not opened`,
        };
      }
      parts.push(value);
    }
    return { source: new TextDecoder().decode(await new Blob(parts).arrayBuffer()) };
  } catch {
    return { source: null };
  }
}
