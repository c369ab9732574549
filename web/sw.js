// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the page's files, so that it opens without the network after its first
// visit. The build names the cache after a hash of the files (a new build
// replaces it) and lists them.
const CACHE = 'kr29-@KR29_CACHE_VERSION@';
const FILES = [
  './',
@KR29_CACHED_FILES@];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name))))
      .then(() => self.clients.claim()));
});

// The cached copy first: the files change only with a new build, whose worker
// brings a new cache.
self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.match(event.request, { ignoreSearch: true }).then((hit) => hit || fetch(event.request)));
});
