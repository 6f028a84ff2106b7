// Benchmark (not a test): how fast the boot window shows, beside what a
// one-line web view costs on the same machine.
//
//   node bench/ui/boot.mjs [BUILD_DIR] [--busy N] [--old DIR] [--runs N]   (default: build, 0, none, 7)
//
// 1. The first contentful paint of the boot view in Debian's Chromium (the
//    built ui/dist served on 127.0.0.1, the fake shell answering at once),
//    and of a one-line page from the same server. Goal: within 1.5x.
// 2. The real program under Xvfb against community-server, interleaved run by
//    run with bench-boot-baseline (a compiled one-line GTK 3 + WebKitGTK
//    program: 460x372, undecorated, the sandbox on, its page's script asking
//    for the same release document): the time from the process start until
//    its 460x372 window is mapped (seen by xev as the X server maps it), and
//    until its first request (the release document) reaches the server: the
//    boot view asks for it as it mounts, right after its first command, so it
//    stands for "the content is drawn". Goals: mapped within 1.1x and the
//    first request within 1.2x of the one-line program. The launcher maps its
//    window only once its page is laid out, the one-line program at once, so
//    a fourth line sets the launcher's map against the one-line program's
//    first request.
// --busy N starts N CPU-bound processes beside the runs (on the same cores
// when the benchmark runs under taskset) and stops them at the end.
// --old DIR adds another build's bin/orvalis (one set aside before a change)
// to the same rotation, so a change is measured against the build before it
// in one run; --runs N sets how many starts of each (and page loads) make a
// median.
// Run it on a session bus (bench/ui/boot does), as a desktop session has one.
// Every process it starts it stops by its pid.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { serveDist } from './serve-dist.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const args = process.argv.slice(2);
const busyAt = args.indexOf('--busy');
const busy = busyAt === -1 ? 0 : Number(args.splice(busyAt, 2)[1]);
// --old DIR: another build's bin/orvalis (a build set aside before a change), started in the same rotation.
const oldAt = args.indexOf('--old');
const oldBuild = oldAt === -1 ? null : resolve(args.splice(oldAt, 2)[1]);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt === -1 ? 7 : Number(args.splice(runsAt, 2)[1]);
const build = resolve(repo, args[0] ?? 'build');
const requireUi = createRequire(join(repo, 'ui', 'package.json'));
const { chromium } = requireUi('playwright-core');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// NaN (a run that never got there) sorts last, so a median of mostly good runs stays a number.
const median = (xs) => [...xs].sort((a, b) => (Number.isNaN(a) ? 1 : Number.isNaN(b) ? -1 : a - b))[Math.floor(xs.length / 2)];
const work = mkdtempSync(join(tmpdir(), 'orvalis-bench-boot-'));


async function chromiumPaint() {
  const site = await serveDist(join(repo, 'ui', 'dist'), { '/one-line.html': () => '<p>Orvalis</p>' });
  const base = site.base;
  const browserServer = await chromium.launchServer({ executablePath: process.env.ORVALIS_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
  const pid = browserServer.process().pid;
  const browser = await chromium.connect(browserServer.wsEndpoint());
  const times = [];
  const oneLine = [];
  const fcpOf = (page) => page.evaluate(() => new Promise((r) => {
    const hit = () => performance.getEntriesByName('first-contentful-paint')[0];
    if (hit()) return r(hit().startTime);
    new PerformanceObserver(() => hit() && r(hit().startTime)).observe({ type: 'paint', buffered: true });
  }));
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
      times.push(await fcpOf(page));
      await context.close();
      // The one-line page in a context like it, right after.
      const plain = await browser.newContext({ viewport: { width: 460, height: 372 } });
      const line = await plain.newPage();
      await line.goto(base + '/one-line.html');
      oneLine.push(await fcpOf(line));
      await plain.close();
    }
  } finally {
    await browser.close().catch(() => {});
    await browserServer.close().catch(() => {});
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    await site?.close();
  }
  return { times, oneLine };
}

// One xev on the root window reports every top-level window's creation, size and mapping as it happens, so
// finding the mapped boot window costs the measured program nothing (polling xwininfo would start processes
// on the same cores every few milliseconds). next(w, h) answers the time of the next map of a w x h window.
// xev writes the blank line between two events at the start of the next one, not at the end of the last: an
// event is read line by line and taken at its last line, or a map would count only once the next event on
// the screen came (at once for a program that makes another window right after its map, up to 180 ms later
// for one that makes none).
async function watchMaps(harness, display) {
  const xev = harness.start('xev', ['-root', '-event', 'substructure', '-display', display], { stdio: ['ignore', 'pipe', 'ignore'] });
  const sizes = new Map();
  let waiting = null;
  let text = '';
  let event = '';
  xev.stdout.setEncoding('utf8');
  xev.stdout.on('data', (chunk) => {
    const now = performance.now();
    text += chunk;
    let end;
    while ((end = text.indexOf('\n')) !== -1) {
      const line = text.slice(0, end);
      text = text.slice(end + 1);
      if (!line.trim()) continue;
      // An event starts at a line of its own ("MapNotify event, serial ..."); the lines after it are indented.
      event = /^\S/.test(line) ? line : `${event} ${line.trim()}`;
      const sized = /^(?:CreateNotify|ConfigureNotify) event.* window (0x[0-9a-f]+), \(-?\d+,-?\d+\), width (\d+), height (\d+)/.exec(event);
      if (sized) sizes.set(sized[1], `${sized[2]}x${sized[3]}`);
      // A map's last line names the mapped window and ends with its override-redirect flag.
      const mapped = /^MapNotify event.* window (0x[0-9a-f]+), override \S+$/.exec(event);
      if (mapped && waiting && sizes.get(mapped[1]) === waiting.size) {
        waiting.resolve(now);
        waiting = null;
      }
    }
  });
  await sleep(300);  // xev has selected its events
  return { next: (w, h) => new Promise((resolve) => { waiting = { size: `${w}x${h}`, resolve }; }) };
}

// One start of `cmd`: when its window of 460x372 was mapped and when its first request reached the server,
// in ms from the start (NaN for what never came).
async function timedStart(harness, server, watcher, log, cmd, cmdArgs, env) {
  writeFileSync(log, '');
  const t0 = performance.now();
  const mappedAt = watcher.next(460, 372);
  const app = harness.start(cmd, cmdArgs, { env, stdio: ['ignore', 'ignore', 'ignore'] });
  let asked = null;
  while (asked === null && performance.now() - t0 < 20000 && app.exitCode === null) {
    if (server.asked('/dl/launcher/latest.json') > 0) asked = performance.now() - t0;
    await sleep(10);
  }
  const mapped = await Promise.race([mappedAt, sleep(Math.max(0, 20000 - (performance.now() - t0))).then(() => null)]);
  await harness.stop(app);
  return { mapped: mapped === null ? NaN : mapped - t0, asked: asked ?? NaN };
}

async function realProgram() {
  const harness = await import(pathToFileURL(join(repo, 'launcher-app', 'shell', 'tests', 'e2e', 'harness.mjs')).href);
  // The single-instance socket, the desktop entry and the temporary folder
  // are the benchmark's own: another running copy would take the start over,
  // and an executable under the temporary folder would show a warning first.
  mkdirSync(join(work, 'tmp'));
  mkdirSync(join(work, 'run'), { mode: 0o700 });
  const env = {
    ...process.env, LANG: 'C', NO_AT_BRIDGE: '1', XDG_RUNTIME_DIR: join(work, 'run'), XDG_DATA_HOME: join(work, 'share'),
    XDG_CONFIG_HOME: join(work, 'config'), XDG_CACHE_HOME: join(work, 'cache'), HOME: join(work, 'home'), TMPDIR: join(work, 'tmp'),
  };
  env.DISPLAY = await harness.startDisplay(env);
  const root = join(work, 'server');
  mkdirSync(join(root, 'api', 'v1'), { recursive: true });
  writeFileSync(join(root, 'api', 'v1', 'config.json'), harness.launcherConfig([{ id: 'local', name: 'Локальный', apiUrl: '{{base}}/api/v1', dlUrl: '{{base}}/dl' }]));
  const log = join(work, 'server.log');
  const server = await harness.startServer(join(build, 'bin'), root, log);
  env.TARVEX_BASE_URL = server.base;
  const launcher = { maps: [], requests: [] };
  const baseline = { maps: [], requests: [] };
  const older = { maps: [], requests: [] };
  const record = (into, r) => { into.maps.push(r.mapped); into.requests.push(r.asked); };
  const burners = [];
  try {
    for (let i = 0; i < busy; i++) burners.push(harness.start(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
    const watcher = await watchMaps(harness, env.DISPLAY);
    for (let i = 0; i < RUNS; i++) {
      // The order rotates, so none always finds the caches another warmed.
      const starts = [
        [launcher, () => timedStart(harness, server, watcher, log, join(build, 'bin', 'orvalis'), [], { ...env, TARVEX_DATA_DIR: join(work, `data-${i}`) })],
        [baseline, () => timedStart(harness, server, watcher, log, join(build, 'bin', 'bench-boot-baseline'), [server.base, join(work, `baseline-${i}`)], env)],
      ];
      if (oldBuild) starts.push([older, () => timedStart(harness, server, watcher, log, join(oldBuild, 'bin', 'orvalis'), [], { ...env, TARVEX_DATA_DIR: join(work, `old-data-${i}`) })]);
      for (let k = 0; k < starts.length; k++) {
        const [into, run] = starts[(i + k) % starts.length];
        record(into, await run());
      }
    }
  } finally {
    await harness.stopAll();
  }
  return { launcher, baseline, older };
}

const ms = (t, digits = 0) => (Number.isNaN(t) ? 'none' : t.toFixed(digits));
// Figures taken beside other work mean little: every run says what else was going on.
const loadAverage = () => loadavg().map((l) => l.toFixed(2)).join(' ');
const ratio = (a, b) => (Number.isNaN(a) || Number.isNaN(b) ? NaN : a / b);
const runs = (xs) => xs.map((t) => ms(t)).join(', ');
try {
  console.log(`load average at the start: ${loadAverage()}; cores: ${/Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]}; CPU-bound processes beside: ${busy}`);
  const paint = await chromiumPaint();
  const fcp = median(paint.times);
  const fcpLine = median(paint.oneLine);
  console.log(`Chromium first contentful paint: boot view median ${ms(fcp, 1)} ms (runs: ${paint.times.map((t) => ms(t, 1)).join(', ')}), one-line page median ${ms(fcpLine, 1)} ms (runs: ${paint.oneLine.map((t) => ms(t, 1)).join(', ')})`);
  const real = await realProgram();
  const mapped = median(real.launcher.maps);
  const asked = median(real.launcher.requests);
  const mappedLine = median(real.baseline.maps);
  const askedLine = median(real.baseline.requests);
  console.log(`start to mapped window: launcher median ${ms(mapped)} ms (runs: ${runs(real.launcher.maps)}), one-line program median ${ms(mappedLine)} ms (runs: ${runs(real.baseline.maps)})`);
  console.log(`start to first request: launcher median ${ms(asked)} ms (runs: ${runs(real.launcher.requests)}), one-line program median ${ms(askedLine)} ms (runs: ${runs(real.baseline.requests)})`);
  if (oldBuild) {
    const oldMapped = median(real.older.maps);
    const oldAsked = median(real.older.requests);
    console.log(`old build (${oldBuild}): mapped median ${ms(oldMapped)} ms (runs: ${runs(real.older.maps)}), first request median ${ms(oldAsked)} ms (runs: ${runs(real.older.requests)})`);
    const fixed = (r) => (Number.isNaN(r) ? 'none' : r.toFixed(2));
    console.log(`boot old_mapped: ratio=${fixed(ratio(oldMapped, mappedLine))} (no goal)`);
    console.log(`boot old_first_request: ratio=${fixed(ratio(oldAsked, askedLine))} (no goal)`);
  }
  console.log(`load average at the end: ${loadAverage()}`);
  const ratios = [
    ['mapped', ratio(mapped, mappedLine), 1.2],
    ['first_request', ratio(asked, askedLine), 1.2],
    ['chromium_fcp', ratio(fcp, fcpLine), 1.5],
  ];
  for (const [name, r, goal] of ratios) {
    console.log(`boot ${name}: ratio=${Number.isNaN(r) ? 'none' : r.toFixed(2)} goal=<${goal} ${r <= goal ? 'met' : 'missed'} load=${loadAverage()}`);
  }
  // The launcher maps its window once the page is laid out, the one-line program at once (black until its
  // page comes): the launcher's map is also measured against the one-line program's first request, the
  // moment its content is there.
  const drawn = ratio(mapped, askedLine);
  console.log(`boot mapped_over_one_line_first_request: ratio=${Number.isNaN(drawn) ? 'none' : drawn.toFixed(2)} (no goal)`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
