// Benchmark (not a test): how fast the boot window shows.
//
//   node bench/ui/boot.mjs [BUILD_DIR]      (default: build)
//
// 1. The first contentful paint of the boot view in Debian's Chromium: the
//    built ui/dist served on 127.0.0.1, the fake shell answering at once.
//    Goal: under 150 ms.
// 2. The real program under Xvfb against community-server: the time from the
//    process start until its 460x372 boot window is mapped (seen by xev as
//    the X server maps it), and until the boot view's first request (the
//    release document) reaches the server: the page asks for it as it mounts,
//    right after its first command, so it stands for "the content is drawn".
//    Goal: under 1 s.
// Run it on a session bus (bench/ui/boot does), as a desktop session has one.
// Every process it starts it stops by its pid.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = resolve(repo, process.argv[2] ?? 'build');
const requireUi = createRequire(join(repo, 'ui', 'package.json'));
const { chromium } = requireUi('playwright-core');

const RUNS = 5;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// NaN (a run that never got there) sorts last, so a median of mostly good runs stays a number.
const median = (xs) => [...xs].sort((a, b) => (Number.isNaN(a) ? 1 : Number.isNaN(b) ? -1 : a - b))[Math.floor(xs.length / 2)];
const work = mkdtempSync(join(tmpdir(), 'orvalis-bench-boot-'));


// A small static server of ui/dist (the browser tests' own server needs a TypeScript loader).
async function serveDist() {
  const { createServer } = await import('node:http');
  const dist = join(repo, 'ui', 'dist');
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };
  const server = createServer((req, res) => {
    const path = req.url === '/' ? '/index.html' : req.url.replace(/[?#].*$/, '');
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

async function chromiumPaint() {
  const site = await serveDist();
  const base = site.base;
  const browserServer = await chromium.launchServer({ executablePath: process.env.ORVALIS_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
  const pid = browserServer.process().pid;
  const browser = await chromium.connect(browserServer.wsEndpoint());
  const times = [];
  try {
    const fake = readFileSync(join(repo, 'ui', 'tests', 'fake-shell.js'), 'utf8');
    for (let i = 0; i < RUNS; i++) {
      const context = await browser.newContext({ viewport: { width: 460, height: 372 } });
      const page = await context.newPage();
      await page.addInitScript(`window.fakeShell = { label: 'boot', replies: { app_version: '0.3.1', check_launcher_update: { decision: { kind: 'upToDate' } },
        list_regions: [{ id: 'ru', name: 'Россия', online: true, pingMs: 40, selected: true }], get_config: {}, get_me: null, boot_finish: null } };`);
      await page.addInitScript(fake);
      await page.goto(base + '/');
      await page.waitForSelector('.boot');
      const fcp = await page.evaluate(() => new Promise((r) => {
        const hit = () => performance.getEntriesByName('first-contentful-paint')[0];
        if (hit()) return r(hit().startTime);
        new PerformanceObserver(() => hit() && r(hit().startTime)).observe({ type: 'paint', buffered: true });
      }));
      times.push(fcp);
      await context.close();
    }
  } finally {
    await browser.close().catch(() => {});
    await browserServer.close().catch(() => {});
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    await site?.close();
  }
  return times;
}

// One xev on the root window reports every top-level window's creation, size and mapping as it happens, so
// finding the mapped boot window costs the measured program nothing (polling xwininfo would start processes
// on the same cores every few milliseconds). next(w, h) answers the time of the next map of a w x h window.
async function watchMaps(harness, display) {
  const xev = harness.start('xev', ['-root', '-event', 'substructure', '-display', display], { stdio: ['ignore', 'pipe', 'ignore'] });
  const sizes = new Map();
  let waiting = null;
  let text = '';
  xev.stdout.setEncoding('utf8');
  xev.stdout.on('data', (chunk) => {
    const now = performance.now();
    text += chunk;
    let end;
    while ((end = text.indexOf('\n\n')) !== -1) {
      const event = text.slice(0, end).replace(/\s+/g, ' ');
      text = text.slice(end + 2);
      const sized = /(?:CreateNotify|ConfigureNotify) event.* window (0x[0-9a-f]+), \(-?\d+,-?\d+\), width (\d+), height (\d+)/.exec(event);
      if (sized) sizes.set(sized[1], `${sized[2]}x${sized[3]}`);
      const mapped = /MapNotify event.* window (0x[0-9a-f]+),/.exec(event);
      if (mapped && waiting && sizes.get(mapped[1]) === waiting.size) {
        waiting.resolve(now);
        waiting = null;
      }
    }
  });
  await sleep(300);  // xev has selected its events
  return { next: (w, h) => new Promise((resolve) => { waiting = { size: `${w}x${h}`, resolve }; }) };
}

async function realProgram() {
  const harness = await import(pathToFileURL(join(repo, 'launcher-app', 'shell', 'tests', 'e2e', 'harness.mjs')).href);
  // The single-instance socket, the desktop entry and the temporary folder
  // are the benchmark's own: another running copy would take the start over,
  // and an executable under the temporary folder would show a warning first.
  mkdirSync(join(work, 'tmp'));
  const env = { ...process.env, LANG: 'C', NO_AT_BRIDGE: '1', XDG_RUNTIME_DIR: undefined, XDG_DATA_HOME: join(work, 'share'), TMPDIR: join(work, 'tmp') };
  env.DISPLAY = await harness.startDisplay(env);
  const root = join(work, 'server');
  mkdirSync(join(root, 'api', 'v1'), { recursive: true });
  writeFileSync(join(root, 'api', 'v1', 'config.json'), harness.launcherConfig([{ id: 'local', name: 'Локальный', apiUrl: '{{base}}/api/v1', dlUrl: '{{base}}/dl' }]));
  const log = join(work, 'server.log');
  const server = await harness.startServer(join(build, 'bin'), root, log);
  env.TARVEX_BASE_URL = server.base;
  const maps = [];
  const requests = [];
  try {
    const watcher = await watchMaps(harness, env.DISPLAY);
    for (let i = 0; i < RUNS; i++) {
      writeFileSync(log, '');
      env.TARVEX_DATA_DIR = join(work, `data-${i}`);
      const t0 = performance.now();
      const mappedAt = watcher.next(460, 372);
      const app = harness.start(join(build, 'bin', 'orvalis'), [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
      let asked = null;
      while (asked === null && performance.now() - t0 < 20000 && app.exitCode === null) {
        if (server.asked('/dl/launcher/latest.json') > 0) asked = performance.now() - t0;
        await sleep(10);
      }
      const mapped = await Promise.race([mappedAt, sleep(Math.max(0, 20000 - (performance.now() - t0))).then(() => null)]);
      maps.push(mapped === null ? NaN : mapped - t0);
      requests.push(asked ?? NaN);
      await harness.stop(app);
    }
  } finally {
    await harness.stopAll();
  }
  return { maps, requests };
}

const ms = (t, digits = 0) => (Number.isNaN(t) ? 'none' : t.toFixed(digits));
// Figures taken beside other work mean little: every run says what else was going on.
const loadAverage = () => loadavg().map((l) => l.toFixed(2)).join(' ');
try {
  console.log(`load average at the start: ${loadAverage()}`);
  const paint = await chromiumPaint();
  const fcp = median(paint);
  console.log(`boot view first contentful paint in Chromium: median ${ms(fcp, 1)} ms (runs: ${paint.map((t) => ms(t, 1)).join(', ')}; goal < 150 ms)`);
  const real = await realProgram();
  const mapped = median(real.maps);
  const asked = median(real.requests);
  console.log(`real program, start to mapped boot window: median ${ms(mapped)} ms (runs: ${real.maps.map((t) => ms(t)).join(', ')})`);
  console.log(`real program, start to the boot view's first request: median ${ms(asked)} ms (runs: ${real.requests.map((t) => ms(t)).join(', ')}; goal < 1000 ms)`);
  console.log(`load average at the end: ${loadAverage()}`);
  const met = fcp < 150 && asked < 1000 && mapped < 1000;
  console.log(`boot: fcp_ms=${ms(fcp, 1)} mapped_ms=${ms(mapped)} first_request_ms=${ms(asked)} goal=${met ? 'met' : 'missed'}`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
