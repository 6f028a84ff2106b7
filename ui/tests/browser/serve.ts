// Serves the built page on 127.0.0.1 the way the shell's page scheme does:
// query and fragment dropped, one trailing "/" removed, percent escapes
// decoded, the ".html", "/index.html" and "index.html" fallbacks, 500 "asset
// not found: {}", content types by leading bytes then extension, and on HTML
// the content policy with every script's hash. Extra pages (test fixtures)
// can be added under paths of their own.

import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join, relative, sep } from 'node:path';

export const STORED_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

export interface Served {
  base: string;
  scriptHashes: string[];
  policy: string;
  close(): Promise<void>;
}

function walk(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? walk(p) : [p];
  });
}

/** The store: key ("/path") → bytes. */
export function loadStore(dist: string): Map<string, Buffer> {
  const store = new Map<string, Buffer>();
  for (const file of walk(dist)) store.set('/' + relative(dist, file).split(sep).join('/'), readFileSync(file));
  return store;
}

function contentType(path: string, body: Buffer): string {
  if (!path.endsWith('.svg')) {
    if (body.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) return 'image/png';
    const magic = body.subarray(0, 4).toString('latin1');
    if (magic === 'wOFF' || magic === 'wOF2') return 'application/font-woff';
  }
  if (path.endsWith('.html')) return 'text/html';
  if (path.endsWith('.js')) return 'text/javascript';
  if (path.endsWith('.css')) return 'text/css';
  return 'application/octet-stream';
}

/** Which key a request path is served from, or null. */
export function resolveKey(store: Map<string, Buffer>, url: string): string | null {
  let path = url.replace(/[?#].*$/s, '');
  if (path.endsWith('/')) path = path.slice(0, -1);
  try {
    path = decodeURIComponent(path);
  } catch {
    // Broken escapes stay as they are.
  }
  path = path === '' ? 'index.html' : path.replace(/^\//, '');
  for (const key of ['/' + path, `/${path}.html`, `/${path}/index.html`, '/index.html']) {
    if (store.has(key)) return key;
  }
  return null;
}

export async function serve(dist: string, extra: Record<string, Buffer | string> = {}): Promise<Served> {
  const store = loadStore(dist);
  for (const [key, body] of Object.entries(extra)) store.set(key, Buffer.from(body));
  const scriptHashes = [...store.entries()]
    .filter(([key]) => key.endsWith('.js'))
    // The app bundle first, then the viewer.
    .sort(([a], [b]) => Number(!a.startsWith('/assets/index-')) - Number(!b.startsWith('/assets/index-')))
    .map(([, body]) => `'sha256-${createHash('sha256').update(body).digest('base64')}'`);
  const policy = `${STORED_POLICY}; script-src 'self' ${scriptHashes.join(' ')}`;

  const server: Server = createServer((req, res) => {
    const key = resolveKey(store, req.url ?? '/');
    if (key === null) {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      res.end(`asset not found: ${req.url}`);
      return;
    }
    const body = store.get(key)!;
    const headers: Record<string, string> = {
      'Content-Type': contentType(key, body),
      'Access-Control-Allow-Origin': `http://${req.headers.host}`,
    };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    base: `http://127.0.0.1:${port}`,
    scriptHashes,
    policy,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
