// End-to-end test of the start-up road under Xvfb: the boot window's checks
// against community-server, the hand-over to the main window or to the
// updater, and the update itself through WebDriver (WebKitWebDriver).
//
//   node boot_e2e.mjs BIN_DIR KEY_FILE OUT_DIR
//
// Every process it starts (Xvfb, the compositor, community-server, orvalis,
// the driver) it stops by its pid; a restarted orvalis is found by its
// executable in the test's folder and stopped by its pid too.
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import assert from 'node:assert/strict';

const [binDir, keyFile, outDir] = process.argv.slice(2);
const started = [];
const work = mkdtempSync(join(tmpdir(), 'orvalis-boot-e2e-'));
let failures = 0;

function start(cmd, args, opts = {}) {
  const child = spawn(cmd, args, { stdio: ['ignore', 'inherit', 'inherit'], ...opts });
  child.on('error', (e) => console.log(`# ${cmd}: ${e.message}`));
  started.push(child);
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((r) => child.once('exit', r));
  process.kill(child.pid, 'SIGTERM');
  const t = setTimeout(() => child.exitCode === null && child.signalCode === null && process.kill(child.pid, 'SIGKILL'), 5000);
  await ended;
  clearTimeout(t);
}

// Processes whose executable lies in `dir` (a restarted launcher is no child of ours).
function processesIn(dir) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const exe = readlinkSync(`/proc/${name}/exe`);
      if (exe.startsWith(dir + '/')) pids.push(Number(name));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return pids;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, probe, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

async function test(name, body) {
  try {
    await body();
    console.log(`ok - ${name}`);
  } catch (e) {
    failures++;
    console.log(`not ok - ${name}\n  ${e.stack || e}`);
  }
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function startXvfb() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'inherit', 'pipe'],
  });
  let text = '';
  xvfb.stdio[3].on('data', (d) => { text += d; });
  await until('Xvfb', () => text.includes('\n'));
  return `:${text.split('\n')[0].trim()}`;
}

// ---- a stored (uncompressed) zip, enough for the update archive ----
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function storedZip(entries) {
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

// ---- the community server's scenario ----
const root = join(work, 'server');
const write = (rel, text) => {
  mkdirSync(dirname(join(root, rel)), { recursive: true });
  writeFileSync(join(root, rel), text);
};

function regions(online) {
  const closed = 'http://127.0.0.1:9';
  const base = '{{base}}';
  return [
    { id: 'ru', name: 'Россия', apiUrl: `${online ? base : closed}/api/v1`, dlUrl: `${online ? base : closed}/dl` },
    { id: 'eu', name: 'Европа', apiUrl: `${closed}/api/v1`, dlUrl: `${closed}/dl` },
  ];
}
function config(online) {
  write('api/v1/config.json', JSON.stringify({ minLauncherVersion: '0.3.0', deepLinkScheme: 'orvalis', authLoginUrl: '{{base}}/login', regions: regions(online) }));
}

let archive = Buffer.alloc(0);
function release(version, minVersion) {
  write('dl/launcher/latest.json', JSON.stringify({
    version,
    minVersion,
    notes: 'Новый экран профиля;\nБыстрее запуск',
    platforms: { 'linux-x64': { url: 'launcher/app.zip', sha256: createHash('sha256').update(archive).digest('hex'), size: archive.length } },
  }));
}

function serverLog() {
  try {
    return readFileSync(join(work, 'server.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}
const asked = (path) => serverLog().filter((r) => r.path === path).length;

// ---- X windows ----
function windows(display) {
  const tree = execFileSync('xwininfo', ['-root', '-tree', '-display', display], { encoding: 'utf8' });
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) "([^"]*)"/gm)].map((m) => m[1]);
  const out = [];
  for (const id of ids) {
    let title = '';
    try {
      title = execFileSync('xprop', ['-display', display, '-id', id, '_NET_WM_NAME'], { encoding: 'utf8' });
      const m = /= "(.*)"/.exec(title);
      title = m ? m[1] : '';
    } catch {
      continue;
    }
    if (!title.includes('Orvalis')) continue;
    const info = execFileSync('xwininfo', ['-id', id, '-display', display], { encoding: 'utf8' });
    const field = (name) => (new RegExp(`${name}:\\s+(\\S+)`).exec(info) || [])[1];
    out.push({ id, title, mapped: field('Map State') === 'IsViewable', width: +field('Width'), height: +field('Height') });
  }
  return out;
}
const mappedOf = (display) => windows(display).filter((w) => w.mapped);

// ---- WebDriver ----
async function driver(env) {
  const port = await freePort();
  const child = start('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env });
  const base = `http://127.0.0.1:${port}`;
  await until('the driver', () => fetch(`${base}/status`).then((r) => r.ok, () => false));
  async function wd(method, path, body) {
    const r = await fetch(`${base}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  return { child, wd };
}

async function session(wd, binary, label) {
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
  return { path, run, text };
}

try {
  const display = await startXvfb();
  const env = {
    ...process.env,
    DISPLAY: display,
    LANG: 'C',
    NO_AT_BRIDGE: '1',
    TARVEX_DATA_DIR: join(work, 'data'),
  };
  start('xcompmgr', [], { env, stdio: ['ignore', 'ignore', 'ignore'] });

  // The launcher runs from a copy in the test's folder: the update replaces that copy.
  const appDir = join(work, 'app');
  mkdirSync(appDir);
  const app = join(appDir, 'orvalis');
  copyFileSync(join(binDir, 'orvalis'), app);
  execFileSync('chmod', ['755', app]);
  archive = storedZip([['orvalis', readFileSync(join(binDir, 'orvalis'))]]);
  write('dl/launcher/app.zip', archive);
  // A slow download, so that its progress shows.
  write('scenario.json', JSON.stringify({ faults: { '/dl/launcher/app.zip': { trickle: { bytes: Math.ceil(archive.length / 40), intervalMs: 60 } } } }));
  config(true);
  release('9.0.0', '9.0.0');

  const server = start(join(binDir, 'community-server'), ['--root', root, '--log', join(work, 'server.log'), '--key', keyFile], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let first = '';
  server.stdout.on('data', (d) => { first += d; });
  await until('the server port', () => first.includes('\n'));
  env.TARVEX_BASE_URL = `http://127.0.0.1:${first.split('\n')[0].trim()}`;

  await test('a required release maps the 520x340 "Обновление Orvalis" window, unmaps the boot window and never the main one', async () => {
    const run = start(app, [], { env });
    try {
      const updater = await until('the updater window', () => mappedOf(display).find((w) => w.title === 'Обновление Orvalis'));
      assert.deepEqual([updater.width, updater.height], [520, 340]);
      await until('the release document asked by both views', () => asked('/dl/launcher/latest.json') >= 2, 15000);
      await sleep(1500);
      const mapped = mappedOf(display);
      assert.deepEqual(mapped.map((w) => [w.title, w.width, w.height]), [['Обновление Orvalis', 520, 340]], JSON.stringify(windows(display)));
      assert.equal(asked('/dl/launcher/latest.json'), 2);
    } finally {
      await stop(run);
    }
  });

  await test('an up-to-date release shows the 1180x700 main window after boot_finish', async () => {
    release('0.3.1', '0.1.0');
    const before = asked('/api/v1/me') + asked('/api/v1/config');
    const run = start(app, [], { env });
    try {
      const main = await until('the main window', () => mappedOf(display).find((w) => w.width === 1180 && w.height === 700), 30000);
      assert.equal(main.title, 'Orvalis');
      await sleep(1000);
      assert.deepEqual(mappedOf(display).map((w) => [w.width, w.height]), [[1180, 700]], JSON.stringify(windows(display)));
      assert.ok(asked('/api/v1/config') + asked('/api/v1/me') > before);
    } finally {
      await stop(run);
    }
  });

  const { wd } = await driver(env);

  await test('all regions offline keep the boot window in the error stage', async () => {
    config(false);
    const s = await session(wd, app, 'boot');
    try {
      await until('the error stage', async () => (await s.text('.error-text')) !== null, 60000);
      assert.equal(await s.text('.error-title'), 'Нет связи с сервером Orvalis');
      assert.equal(await s.text('.error-text'), 'Ни одно зеркало не отвечает.');
      assert.equal(await s.text('.boot-footer'), 'нет ответа от зеркала');
      await sleep(1500);
      assert.notEqual(await s.text('.error-text'), null);
      const png = await wd('GET', `${s.path}/screenshot`);
      writeFileSync(join(outDir, 'orvalis-boot-error.png'), Buffer.from(png, 'base64'));
    } finally {
      await wd('DELETE', s.path).catch(() => {});
      config(true);
    }
  });

  await test('the updater under WebDriver: Обновить shows progress, then the native text, and Перезапустить starts a new process', async () => {
    release('0.3.2', '0.1.0');
    const s = await session(wd, app, 'updater');
    const own = new Set(processesIn(appDir));
    try {
      await until('the notes', async () => (await s.text('.notes')) !== null, 30000);
      assert.equal(await s.text('.versions'), '0.3.1 → 0.3.2');
      await s.run(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Обновить').click();`);
      const percent = await until('a download percentage', async () => {
        const p = await s.text('.percent');
        return p && /^\d+%$/.test(p) ? p : null;
      }, 30000);
      assert.match(percent, /^\d+%$/);
      assert.match((await s.text('.details')) ?? '', /^app-0\.3\.2/);
      const png = await wd('GET', `${s.path}/screenshot`);
      writeFileSync(join(outDir, 'orvalis-updater-downloading.png'), Buffer.from(png, 'base64'));
      await until('the done card', async () => (await s.text('.done-title')) === 'Обновление применено', 60000);
      assert.equal(await s.text('.done-text'), 'обновление 0.3.2 применено, перезапустите лаунчер');
      assert.equal(statSync(app).size, readFileSync(join(binDir, 'orvalis')).length);
      await s.run(`setTimeout(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Перезапустить').click(), 50);`);
      const fresh = await until('a new launcher process', () => processesIn(appDir).filter((p) => !own.has(p)).find((p) => {
        try {
          return !readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('WebKit');
        } catch {
          return false;
        }
      }), 20000);
      process.kill(fresh, 'SIGTERM');
    } finally {
      await wd('DELETE', s.path).catch(() => {});
    }
  });
} catch (e) {
  failures++;
  console.log(`not ok - set-up\n  ${e.stack || e}`);
} finally {
  for (const child of started.reverse()) await stop(child).catch(() => {});
  for (const pid of processesIn(join(work, 'app'))) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  rmSync(work, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
