// A small static server of a built ui/dist on 127.0.0.1 for the boot
// benchmarks (the browser tests' own server needs a TypeScript loader).
// `pages` maps a path to a function giving an HTML page served in its place.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };

/** Serves `dist`; answers `{ base, close }`. A `pages` entry may answer `{ type, body }` for another type than HTML. */
export async function serveDist(dist, pages = {}) {
  const server = createServer((req, res) => {
    const path = req.url === '/' ? '/index.html' : req.url.replace(/[?#].*$/, '');
    if (Object.hasOwn(pages, path)) {
      const page = pages[path]();
      const { type, body } = typeof page === 'string' ? { type: 'text/html', body: page } : page;
      res.writeHead(200, { 'Content-Type': type });
      return res.end(body);
    }
    try {
      const body = readFileSync(join(dist, path));
      res.writeHead(200, { 'Content-Type': types[path.slice(path.lastIndexOf('.'))] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}
