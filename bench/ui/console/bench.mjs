// Measures the launch screen's console while game output streams in; see ./run.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..', '..', '..', 'ui');
const uiRequire = createRequire(join(ui, 'package.json'));
const load = (name) => import(pathToFileURL(uiRequire.resolve(name)).href);

const args = process.argv.slice(2);
function option(name, fallback) {
  const i = args.indexOf(name);
  return i === -1 ? fallback : args[i + 1];
}
const BATCH = Number(option('--batch', '2000'));
// The console keeps its last 50,000 lines: by default the run goes ten batches
// past that cap, where every batch also drops as many lines as it brings, and
// reports those batches apart.
const CAP = 50_000;
const TOTAL = Number(option('--total', String(CAP + 10 * BATCH)));
const CHROMIUM = option('--chromium', process.env.ORVALIS_CHROMIUM ?? '/usr/bin/chromium');
// Seconds of the idle-cost figure (0: none): the clients screen with animated
// tags and nothing happening, shown, then held as a hidden window holds it.
const IDLE_S = Number(option('--idle', '10'));
// The idle catalogue: how many cards (each with the animated tags) and the window's size.
const CARDS = Number(option('--cards', '6'));
const [WIDTH, HEIGHT] = option('--size', '1180x760').split('x').map(Number);
const IDLE_GOAL = 0.15;
const GOAL_MS = 50;
// Figures taken beside other work mean little: every run says what else was going on.
const loadAverage = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const MAX_ROWS = 2001;

async function buildFixture(out) {
  const { build } = await load('vite');
  const { svelte } = await load('@sveltejs/vite-plugin-svelte');
  const fixtures = join(ui, 'tests', 'fixtures');
  await build({
    configFile: false,
    logLevel: 'silent',
    root: fixtures,
    plugins: [svelte()],
    build: { outDir: out, emptyOutDir: true, modulePreload: false, rollupOptions: { input: join(fixtures, 'screens.html') } },
  });
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
const FONTS = {
  '/fonts/Geist-Variable.woff2': 'node_modules/geist/dist/fonts/geist-sans/Geist-Variable.woff2',
  '/fonts/GeistMono-Variable.woff2': 'node_modules/geist/dist/fonts/geist-mono/GeistMono-Variable.woff2',
};

function serve(dir) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent((req.url ?? '/').replace(/[?#].*$/s, ''));
    const file = FONTS[path] ? join(ui, FONTS[path]) : join(dir, path === '/' ? 'screens.html' : path);
    try {
      if (!file.startsWith(dir) && !FONTS[path]) throw new Error('outside');
      statSync(file);
      res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolveServer) => server.listen(0, '127.0.0.1', () => resolveServer(server)));
}

// In the page: emit one batch of game output through the fake shell, wait for the frame after it, count rows,
// then time a scroll to the top and back to the end.
const MEASURE = `async ([n, from]) => {
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const batch = [];
  for (let i = 0; i < n; i++) {
    const k = from + i;
    const t = k % 5 === 0 ? '[Render thread/WARN] \\u001b[33mchunk ' + k + ' took long\\u001b[0m'
      : k % 11 === 0 ? '\\tat net.minecraft.client.Main.run(Main.java:' + k + ')'
      : '[12:00:00] [Worker-Main-' + (k % 8) + '/INFO]: line ' + k + ' of the game output';
    batch.push([k % 13 === 0, t]);
  }
  const t0 = performance.now();
  window.fakeShell.emit('launcher://mc-stdout', { clientId: 'bench', lines: batch });
  await frame();
  const t1 = performance.now();
  const rows = document.querySelectorAll('.console-body .console-line').length;
  const body = document.querySelector('.console-body');
  const t2 = performance.now();
  body.scrollTop = 0;
  await frame();
  const t3 = performance.now();
  body.scrollTop = body.scrollHeight;
  body.dispatchEvent(new Event('scroll'));
  await frame();
  return { frameMs: t1 - t0, rows, scrollMs: t3 - t2, lines: window.app.AppStore.sessions.bench.console.length };
}`;

// CPU seconds used so far by a process and all its descendants (Linux /proc).
function cpuSeconds(root) {
  const children = new Map();
  const times = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(fields[1]);
      times.set(Number(name), Number(fields[11]) + Number(fields[12]));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  let ticks = 0;
  const todo = [root];
  while (todo.length > 0) {
    const pid = todo.pop();
    ticks += times.get(pid) ?? 0;
    todo.push(...(children.get(pid) ?? []));
  }
  return ticks / 100;
}

// The share of one core the browser uses over `seconds` while the page stays as it is.
async function idleShare(pid, seconds) {
  const c0 = cpuSeconds(pid);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  return (cpuSeconds(pid) - c0) / ((performance.now() - t0) / 1000);
}

async function idleFigures(page, pid) {
  await page.evaluate((cards) => {
    const { app } = window;
    const tags = [{ text: 'сезон', style: 'shine' }, { text: 'ивент', style: 'particles' }, { text: 'pvp', style: 'hot' }];
    app.AppStore.profiles = Array.from({ length: cards }, (_, i) => ({ id: `demo${i}`, name: `Демо ${i}`, chain: ['minecraft', 'forge'], minecraftVersion: '1.20.1', tags }));
    app.AppStore.profilesLoaded = true;
    app.AppStore.route = 'clients';
  }, CARDS);
  await page.waitForSelector('.tag.shine');
  const inView = await page.evaluate(
    () => [...document.querySelectorAll('.client-card')].filter((c) => c.getBoundingClientRect().top < window.innerHeight).length,
  );
  await new Promise((r) => setTimeout(r, 1000));
  const shown = await idleShare(pid, IDLE_S);
  await page.evaluate(() => document.documentElement.classList.add('page-hidden'));
  await new Promise((r) => setTimeout(r, 500));
  const held = await idleShare(pid, IDLE_S);
  await page.evaluate(() => document.documentElement.classList.remove('page-hidden'));
  console.log(`idle: clients screen with ${CARDS} cards of animated tags (${inView} in view at ${WIDTH}x${HEIGHT}), ${IDLE_S} s each, load average ${loadAverage()}`);
  console.log(`idle: shown_core_share=${shown.toFixed(3)} hidden_core_share=${held.toFixed(3)} goal=${shown < IDLE_GOAL ? 'met' : 'missed'} (< ${IDLE_GOAL} shown)`);
}

async function main() {
  const out = mkdtempSync(join(tmpdir(), 'orvalis-bench-console-'));
  let server;
  let browserServer;
  try {
    await buildFixture(out);
    server = await serve(out);
    const base = `http://127.0.0.1:${server.address().port}`;
    const pw = await load('playwright-core');
    const chromium = pw.chromium ?? pw.default.chromium;
    browserServer = await chromium.launchServer({ executablePath: CHROMIUM, headless: true, args: ['--disable-gpu'] });
    const browser = await chromium.connect(browserServer.wsEndpoint());
    const page = await browser.newPage({ viewport: { width: WIDTH, height: HEIGHT } });
    // Enough replies for the start sequence, which subscribes the page to the events.
    await page.addInitScript(`window.fakeShell = { label: 'main', replies: {
      app_version: '0.3.1', get_me: null, get_pinned: [], list_regions: [], get_instance_info: [], list_accounts: [],
      get_launcher_settings: { gameDir: '/d', defaultMemoryMb: null, minimizeOnLaunch: false, autoUpdate: false,
        debugMode: true, autoMemory: false, totalMemoryMb: null },
    } };`);
    await page.addInitScript({ path: join(ui, 'tests', 'fake-shell.js') });
    await page.goto(`${base}/screens.html`);
    await page.waitForFunction(() => 'app' in window);
    await page.evaluate(async () => {
      const { app } = window;
      await app.startUi();
      app.AppStore.profiles = [{ id: 'bench', name: 'Bench', chain: [] }];
      app.AppStore.selected = 'bench';
      app.AppStore.debugMode = true;
      const s = app.ensureSession('bench');
      s.phase = 'running';
      s.startedAt = Date.now();
      app.AppStore.route = 'launch';
    });
    await page.waitForSelector('.console-body');

    console.log(`load average at the start: ${loadAverage()}`);
    console.log(`console bench: batches of ${BATCH} lines up to ${TOTAL} (goal: < ${GOAL_MS} ms per batch, <= ${MAX_ROWS} rows)`);
    console.log('lines    frame_ms  rows  scroll_ms');
    let worst = 0;
    let maxRows = 0;
    const atCap = [];
    for (let from = 0; from < TOTAL; from += BATCH) {
      const r = await page.evaluate(`(${MEASURE})([${Math.min(BATCH, TOTAL - from)}, ${from}])`);
      worst = Math.max(worst, r.frameMs);
      if (from >= CAP) atCap.push(r.frameMs);
      maxRows = Math.max(maxRows, r.rows + (await page.locator('.console-notice').count()));
      console.log(`${String(r.lines).padStart(6)}  ${r.frameMs.toFixed(1).padStart(8)}  ${String(r.rows).padStart(4)}  ${r.scrollMs.toFixed(1).padStart(9)}`);
    }
    console.log(`load average at the end: ${loadAverage()}`);
    const ok = worst < GOAL_MS && maxRows <= MAX_ROWS;
    if (atCap.length > 0) {
      const sorted = [...atCap].sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)];
      console.log(`at the cap (${CAP} lines kept): batches=${atCap.length} median_frame_ms=${median.toFixed(1)} worst_frame_ms=${sorted.at(-1).toFixed(1)}`);
    } else {
      console.log(`at the cap: not reached (--total ${TOTAL} <= ${CAP})`);
    }
    console.log(`console: worst_frame_ms=${worst.toFixed(1)} max_rows=${maxRows} goal=${ok ? 'met' : 'missed'}`);
    if (IDLE_S > 0) await idleFigures(page, browserServer.process().pid);
    await browser.close();
  } finally {
    if (browserServer) {
      const pid = browserServer.process().pid;
      await browserServer.close().catch(() => {});
      if (pid) spawnSync('kill', ['-9', String(pid)]);
    }
    if (server) await new Promise((r) => server.close(r));
    rmSync(out, { recursive: true, force: true });
  }
}

await main();
