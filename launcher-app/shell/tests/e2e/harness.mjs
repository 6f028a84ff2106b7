// Shared pieces of the end-to-end scripts under Xvfb (these scripts and the
// frontend's suite in ui/tests/e2e): processes stopped by their pid, polling,
// test reporting, Xvfb with a compositor, community-server, the X windows of
// the program, and WebKitWebDriver sessions.
import { spawn, execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * `ms` times ORVALIS_TEST_TIME_SCALE (a factor of at least 1; 1 when unset or
 * not such a number), rounded up: a settling time or a bound that a loaded
 * machine or a sanitizer build stretches.
 */
export function scaled(ms) {
  const factor = Number(process.env.ORVALIS_TEST_TIME_SCALE ?? '');
  return Math.ceil(ms * (Number.isFinite(factor) && factor >= 1 ? factor : 1));
}

/**
 * Polls `probe` every 100 ms until it gives a truthy value. A probe that
 * throws ends the wait at once, unless `retryThrown`: then it is asked again
 * (a page still loading), and the last error is told at the time-out.
 */
export async function until(what, probe, ms = 30000, { retryThrown = false } = {}) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const v = await probe();
      if (v) return v;
      last = v;
    } catch (e) {
      if (!retryThrown) throw e;
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await sleep(100);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/** Stops `child` by its pid: SIGTERM, and SIGKILL when it is still there after 5 s. */
export async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null || child.pid === undefined) return;
  const ended = new Promise((r) => child.once('exit', r));
  process.kill(child.pid, 'SIGTERM');
  const t = setTimeout(() => child.exitCode === null && child.signalCode === null && process.kill(child.pid, 'SIGKILL'), 5000);
  await ended;
  clearTimeout(t);
}

/** The processes one test run starts, each stopped by its pid, the latest first. */
export class Processes {
  #started = [];

  start(cmd, args, opts = {}) {
    const child = spawn(cmd, args, { stdio: ['ignore', 'inherit', 'inherit'], ...opts });
    child.on('error', (e) => console.log(`# ${cmd}: ${e.message}`));
    this.#started.push(child);
    return child;
  }

  async stopAll() {
    const started = this.#started.splice(0).reverse();
    for (const child of started) await stop(child).catch(() => {});
  }

  /**
   * Xvfb on a free display with one screen of `screen` (width x height x depth),
   * with a compositor so that transparent corners show; answers the display.
   */
  async display(env, screen = '1600x1000x24') {
    const xvfb = this.start('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
    });
    let text = '';
    xvfb.stdio[3].on('data', (d) => { text += d; });
    await until('Xvfb', () => text.includes('\n'));
    const display = `:${text.split('\n')[0].trim()}`;
    this.start('xcompmgr', [], { env: { ...env, DISPLAY: display }, stdio: ['ignore', 'ignore', 'ignore'] });
    return display;
  }

  /** community-server on a free port; answers its base URL and a reader of its request log. */
  async server(binDir, root, log, keyFile) {
    const args = ['--root', root, '--port', '0', '--log', log];
    if (keyFile) args.push('--key', keyFile);
    const server = this.start(`${binDir}/community-server`, args, { stdio: ['ignore', 'pipe', 'inherit'] });
    const lines = createInterface({ input: server.stdout });
    const port = await new Promise((resolve, reject) => {
      lines.once('line', resolve);
      server.once('error', reject);
      server.once('exit', () => reject(new Error('community-server ended before it listened')));
    });
    lines.close();
    const requests = () => {
      try {
        return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
      } catch {
        return [];
      }
    };
    return { base: `http://127.0.0.1:${port.trim()}`, requests, asked: (path) => requests().filter((r) => r.path === path).length };
  }

  /** WebKitWebDriver on a free port; answers its base URL and its request function. */
  async driver(env) {
    const port = await freePort();
    this.start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env });
    const base = `http://127.0.0.1:${port}`;
    await until('the driver', () => fetch(`${base}/status`).then((r) => r.ok, () => false));
    const wd = async (method, path, body) => {
      const r = await fetch(`${base}${path}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const json = await r.json();
      if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
      return json.value;
    };
    return { base, wd };
  }
}

// The scripts' own processes.
const processes = new Processes();
export const start = (cmd, args, opts) => processes.start(cmd, args, opts);
/** Stops every process started through `start`, the latest first. */
export const stopAll = () => processes.stopAll();
export const startDisplay = (env, screen) => processes.display(env, screen);
export const startServer = (binDir, root, log, keyFile) => processes.server(binDir, root, log, keyFile);
/** WebKitWebDriver on a free port; answers its request function. */
export const startDriver = async (env) => (await processes.driver(env)).wd;

/** Processes whose executable lies in `dir` (a restarted launcher is no child of ours). */
export function processesIn(dir) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`).startsWith(dir + '/')) pids.push(Number(name));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return pids;
}

let failures = 0;

// ORVALIS_E2E_ONLY=text runs only the tests whose name holds the text.
export async function test(name, body) {
  const only = process.env.ORVALIS_E2E_ONLY;
  if (only && !name.includes(only)) return;
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (e) {
    failures++;
    console.log(`not ok - ${name}\n  ${e.stack || e}`);
  }
}

export function fail(what, e) {
  failures++;
  console.log(`not ok - ${what}\n  ${e.stack || e}`);
}

export const failed = () => failures;

/**
 * Runs a script's tests in `body`; a throw outside a test fails the set-up.
 * Then every process is stopped, `cleanup` runs, and the process exits 1 when
 * anything failed.
 */
export async function script(body, cleanup = () => {}) {
  try {
    await body();
  } catch (e) {
    fail('set-up', e);
  } finally {
    await stopAll();
    await cleanup();
  }
  process.exit(failed() ? 1 : 0);
}

/**
 * The window tree of the display. xwininfo gives up when a window goes away
 * while it walks the tree, which happens whenever the program closes one: it
 * is asked again then.
 */
export function windowTree(display) {
  for (let attempt = 1; ; attempt++) {
    try {
      return execFileSync('xwininfo', ['-root', '-tree', '-display', display], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (e) {
      if (attempt >= 20) throw e;
    }
  }
}

/** The program's X windows (titles with "Orvalis") with their map state, size and depth. */
export function windows(display) {
  const tree = windowTree(display);
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)].map((m) => m[1]);
  const out = [];
  for (const id of ids) {
    let title;
    try {
      const utf8 = { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
      const m = /= "(.*)"/.exec(execFileSync('xprop', ['-display', display, '-id', id, '_NET_WM_NAME'], { encoding: 'utf8', env: utf8, stdio: ['ignore', 'pipe', 'ignore'] }));
      title = m ? m[1] : '';
    } catch {
      continue;
    }
    if (!title.includes('Orvalis')) continue;
    let info;
    try {
      info = execFileSync('xwininfo', ['-id', id, '-display', display], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
    } catch {
      continue;  // gone meanwhile
    }
    const field = (name) => (new RegExp(`${name}:\\s+(\\S+)`).exec(info) || [])[1];
    out.push({ id, title, mapped: field('Map State') === 'IsViewable', width: +field('Width'), height: +field('Height'), depth: +field('Depth') });
  }
  return out;
}

export const mappedWindows = (display) => windows(display).filter((w) => w.mapped);

/** A driven program showing the window `label`: run an async body in its page, read texts, type into fields. */
export async function session(wd, binary, label) {
  const s = await wd('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [`--automation=${label}`] } } },
  });
  const path = `/session/${s.sessionId}`;
  const run = (body) =>
    wd('POST', `${path}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        (async () => { ${body} })().then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: String(e) }));`,
      args: [],
    });
  const text = async (selector) => (await run(`const e = document.querySelector(${JSON.stringify(selector)}); return e ? e.textContent : null;`)).ok;
  const element = async (selector) => Object.values(await wd('POST', `${path}/element`, { using: 'css selector', value: selector }))[0];
  const type = async (selector, keys) => wd('POST', `${path}/element/${await element(selector)}/value`, { text: keys });
  const click = async (selector) => wd('POST', `${path}/element/${await element(selector)}/click`, {});
  const clickText = (label) => run(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === ${JSON.stringify(label)}).click();`);
  const screenshot = async () => Buffer.from(await wd('GET', `${path}/screenshot`), 'base64');
  const end = () => wd('DELETE', path).catch(() => {});
  return { path, run, text, type, click, clickText, screenshot, end };
}

/** The launcher configuration the server answers, with `regions` ({{base}} is the server itself). */
export function launcherConfig(regions) {
  return JSON.stringify({
    minLauncherVersion: '0.3.0',
    deepLinkScheme: 'orvalis',
    authLoginUrl: '{{base}}/login',
    regions,
    guard: { path: 'agents/guard.jar', sha256: '0'.repeat(64) },
    authlibInjector: null,
    hytaleSessionUrl: null,
  });
}

/** A stored (uncompressed) zip of [name, bytes] entries. */
export function storedZip(entries) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc32 = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const n = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4); local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(n.length, 26);
    const dir = Buffer.alloc(46);
    dir.writeUInt32LE(0x02014b50, 0); dir.writeUInt16LE(20, 4); dir.writeUInt16LE(20, 6); dir.writeUInt32LE(crc, 16);
    dir.writeUInt32LE(data.length, 20); dir.writeUInt32LE(data.length, 24); dir.writeUInt16LE(n.length, 28); dir.writeUInt32LE(offset, 42);
    parts.push(local, n, data);
    central.push(dir, n);
    offset += local.length + n.length + data.length;
  }
  const cd = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(entries.length, 8); end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(cd.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, cd, end]);
}
