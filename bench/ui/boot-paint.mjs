// Benchmark (not a test): the boot page's first contentful paint in Debian's
// Chromium taken apart, beside a one-line page, every variant interleaved in
// one browser so that all of them share the machine's moment.
//
//   node bench/ui/boot-paint.mjs [--runs N] NAME=DIST [NAME=DIST ...]   (default: 15 runs, build=ui/dist)
//
// Each DIST (a built ui/dist) is served on 127.0.0.1 as built; the first one
// also without its script, without its script and its @font-face rules, and
// as its markup alone (no stylesheet, no script, no fonts: only meaningful
// for a page whose mount holds markup; an empty one never paints and reads
// NaN after 5 s). The page runs as the boot window
// with the fake shell answering at once, in a 460x372 viewport and a fresh
// context each time. Prints each variant's median and runs, and the load.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { serveDist } from './serve-dist.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(repo, 'ui');
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt === -1 ? 15 : Number(args.splice(runsAt, 2)[1]);
const dists = (args.length ? args : [`build=${join(ui, 'dist')}`]).map((a) => {
  const eq = a.indexOf('=');
  return eq === -1 ? [a, resolve(a)] : [a.slice(0, eq), resolve(a.slice(eq + 1))];
});

// One server per build; the extra paths are the first build's page with parts taken out.
async function serve(dist) {
  const index = () => readFileSync(join(dist, 'index.html'), 'utf8');
  const noScript = (html) => html.replace(/<script[^>]*><\/script>/, '');
  const pages = {
    '/one-line.html': () => '<p>Orvalis</p>',
    '/no-script.html': () => noScript(index()),
    '/no-faces.html': () =>
      noScript(index())
        .replace(/<link rel="preload"[^>]*>/g, '')
        .replace(/<link rel="stylesheet"[^>]*>/, '<link rel="stylesheet" href="/no-faces.css">'),
    '/markup.html': () => noScript(index()).replace(/<link[^>]*>/g, ''),
    '/no-faces.css': () => {
      const sheet = /href="\/(assets\/index-[^"]+\.css)"/.exec(index())[1];
      return { type: 'text/css', body: readFileSync(join(dist, sheet), 'utf8').replace(/@font-face\s*\{[^}]*\}/g, '') };
    },
  };
  return serveDist(dist, pages);
}

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
// NaN (a page that never painted) sorts last.
const median = (xs) => [...xs].sort((a, b) => (Number.isNaN(a) ? 1 : Number.isNaN(b) ? -1 : a - b))[Math.floor(xs.length / 2)];
const sites = [];
const browserServer = await chromium.launchServer({ executablePath: process.env.ORVALIS_CHROMIUM ?? '/usr/bin/chromium', headless: true, args: ['--disable-gpu'] });
const pid = browserServer.process().pid;
try {
  for (const [, dist] of dists) sites.push(await serve(dist));
  const [first] = dists[0];
  const variants = [
    ...dists.map(([name], i) => [`${name}: the page as built`, sites[i], '/']),
    [`${first}: without its script`, sites[0], '/no-script.html'],
    [`${first}: without its script and its @font-face rules`, sites[0], '/no-faces.html'],
    [`${first}: its markup alone`, sites[0], '/markup.html'],
    ['one-line page', sites[0], '/one-line.html'],
  ];
  const browser = await chromium.connect(browserServer.wsEndpoint());
  const fake = readFileSync(join(ui, 'tests', 'fake-shell.js'), 'utf8');
  const fcpOf = (page) =>
    page.evaluate(
      () =>
        new Promise((r) => {
          const hit = () => performance.getEntriesByName('first-contentful-paint')[0];
          if (hit()) return r(hit().startTime);
          new PerformanceObserver(() => hit() && r(hit().startTime)).observe({ type: 'paint', buffered: true });
          setTimeout(() => r(NaN), 5000); // nothing contentful (an empty mount's markup alone)
        }),
    );
  console.log(`load average at the start: ${load()}; cores: ${/Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]}`);
  const times = new Map(variants.map(([name]) => [name, []]));
  for (let i = 0; i < RUNS; i++) {
    // The order rotates, so none always finds the caches another warmed.
    for (let k = 0; k < variants.length; k++) {
      const [name, site, path] = variants[(i + k) % variants.length];
      const context = await browser.newContext({ viewport: { width: 460, height: 372 } });
      const page = await context.newPage();
      await page.addInitScript(`window.fakeShell = { label: 'boot', replies: { app_version: '0.3.1', check_launcher_update: { decision: { kind: 'upToDate' } },
        list_regions: [{ id: 'ru', name: 'Россия', online: true, pingMs: 40, selected: true }], get_config: {}, get_me: null, boot_finish: null } };`);
      await page.addInitScript(fake);
      await page.goto(site.base + path);
      times.get(name).push(await fcpOf(page));
      await context.close();
    }
  }
  for (const [name, xs] of times) console.log(`${name}: median ${median(xs).toFixed(0)} ms (runs: ${xs.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`load average at the end: ${load()}`);
  await browser.close().catch(() => {});
} finally {
  await browserServer.close().catch(() => {});
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // Already gone.
  }
  for (const s of sites) await s.close();
}
