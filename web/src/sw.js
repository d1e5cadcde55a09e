// The page's service worker: at the first load it keeps every file the page needs (the build
// lists them in KORVEN_FILES, with KORVEN_VERSION naming this build), and from then on it answers
// from what it keeps, so that the page reloads, assembles, runs and debugs with no network. A new
// build has a new name: its files replace the old ones at once.
/* global KORVEN_FILES, KORVEN_VERSION */
const CACHE = `korven-${KORVEN_VERSION}`;

self.addEventListener("install", (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      await cache.addAll(KORVEN_FILES);
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) {
        if (name !== CACHE) await caches.delete(name);
      }
      await self.clients.claim();
    })(),
  );
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== "GET" || url.origin !== self.location.origin) return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE);
      // The page itself is one file whatever the address bar holds after the folder.
      const key = request.mode === "navigate" ? new URL("./", self.location.href).href : url.href.replace(/#.*/, "");
      const kept = await cache.match(key, { ignoreSearch: true });
      if (kept) return kept;
      return fetch(request);
    })(),
  );
});
