// Benchmark (not a test): the boot page's first contentful paint in Debian's
// Chromium taken apart, beside a one-line page, every variant interleaved in
// one browser so that all of them share the machine's moment.
//
//   node bench/ui/boot-paint.mjs [--runs N] [--trace DIR] [--as-built] NAME=DIST [NAME=DIST ...]
//                                (default: 15 runs, build=ui/dist)
//
// Each DIST (a built ui/dist) is served on 127.0.0.1 as built; the first one
// also with its script and without its stylesheet, with its stylesheet
// inlined, with its stylesheet and entry script inlined, with each suspect of
// its look taken out and with its head's script, stylesheet and font preloads
// in each order (bench/ui/boot-variants.mjs). A first one
// whose mount holds markup (drawn at build time) is also loaded without its
// script, without its script and its @font-face rules, and as its markup
// alone (an empty mount never paints without its script). The page runs as
// the boot window with the fake shell answering at once, in a 460x372
// viewport and a fresh context each time. Prints each variant's median and
// runs, and the load. --trace DIR then loads each variant --runs times more
// under Chromium's trace, kept in DIR, and prints the medians of the
// renderer's work by kind before the first contentful paint. --as-built loads
// each DIST as built and the one-line page, none of the first one's variants.
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { kBootShell, kHeadOrders, kKnockouts, reorderHead } from './boot-variants.mjs';
import { serveDist } from './serve-dist.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(repo, 'ui');
const { chromium } = createRequire(join(ui, 'package.json'))('playwright-core');
const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt === -1 ? 15 : Number(args.splice(runsAt, 2)[1]);
// --trace DIR: after the timed runs, one more load of each variant under Chromium's trace, kept in DIR.
const traceAt = args.indexOf('--trace');
const traceDir = traceAt === -1 ? null : resolve(args.splice(traceAt, 2)[1]);
const asBuiltAt = args.indexOf('--as-built');
const asBuilt = asBuiltAt !== -1 && args.splice(asBuiltAt, 1).length === 1;
const dists = (args.length ? args : [`build=${join(ui, 'dist')}`]).map((a) => {
  const eq = a.indexOf('=');
  return eq === -1 ? [a, resolve(a)] : [a.slice(0, eq), resolve(a.slice(eq + 1))];
});

const knockoutPath = (name) => `/knockout-${name.replaceAll(' ', '-')}.html`;
const orderPath = (name) => `/order-${name.replaceAll(', ', '-')}.html`;

// One server per build; the extra paths are the first build's page with parts taken out.
async function serve(dist) {
  const index = () => readFileSync(join(dist, 'index.html'), 'utf8');
  const noScript = (html) => html.replace(/<script[^>]*><\/script>/, '');
  const sheetPath = () => /href="\/(assets\/index-[^"]+\.css)"/.exec(index())[1];
  // The page as built with one more rule sheet after its own: each takes one suspect out of the boot view's look.
  const inlineSheet = (html) =>
    html.replace(
      /<link rel="stylesheet"[^>]*>/,
      () => `<style>${readFileSync(join(dist, sheetPath()), 'utf8')}</style>`,
    );
  const withRules = (css) => () => index().replace('</head>', `<style>${css}</style></head>`);
  const knockouts = Object.fromEntries(
    Object.entries(kKnockouts).map(([name, css]) => [knockoutPath(name), withRules(css)]),
  );
  const orders = Object.fromEntries(
    Object.entries(kHeadOrders).map(([name, order]) => [orderPath(name), () => reorderHead(index(), order)]),
  );
  const pages = {
    ...knockouts,
    ...orders,
    '/one-line.html': () => '<p>Orvalis</p>',
    '/no-sheet.html': () => index().replace(/<link rel="stylesheet"[^>]*>/, ''),
    '/inline-sheet.html': () => inlineSheet(index()),
    // The entry script too, its chunks' relative names made absolute (the page lives one folder up).
    '/inline-all.html': () =>
      inlineSheet(index()).replace(
        /<script type="module" crossorigin src="\/(assets\/[^"]+)"><\/script>/,
        (_, file) => {
          const code = readFileSync(join(dist, file), 'utf8')
            .replaceAll('`./', '`/assets/')
            .replaceAll('"./', '"/assets/');
          return `<script type="module">${code.replaceAll('</script', '<\\/script')}</script>`;
        },
      ),
    '/no-script.html': () => noScript(index()),
    '/no-faces.html': () =>
      noScript(index())
        .replace(/<link rel="preload"[^>]*>/g, '')
        .replace(/<link rel="stylesheet"[^>]*>/, '<link rel="stylesheet" href="/no-faces.css">'),
    '/markup.html': () => noScript(index()).replace(/<link[^>]*>/g, ''),
    '/no-faces.css': () => {
      return {
        type: 'text/css',
        body: readFileSync(join(dist, sheetPath()), 'utf8').replace(/@font-face\s*\{[^}]*\}/g, ''),
      };
    },
  };
  return serveDist(dist, pages);
}

const kTraceCategories = ['devtools.timeline', 'blink', 'cc', 'paint', 'loading', 'v8.execute'];
// The renderer's work (milliseconds, summed by kind: [event names, on its main thread or not]) from the
// page's request until its first contentful paint.
const kTraceKinds = {
  script: [['HTMLParserScriptRunner ExecuteScript', 'FunctionCall'], true],
  style: [['UpdateLayoutTree'], true],
  layout: [['Layout'], true],
  paint: [['Paint'], true],
  frame: [['ProxyMain::BeginMainFrame'], true],
  'image decode': [['SoftwareImageDecodeTaskImpl::RunOnWorkerThread'], false],
  raster: [['RasterTask'], false],
};
function traceSummary(file) {
  const events = JSON.parse(readFileSync(file, 'utf8')).traceEvents;
  const fcp = events.find((e) => e.name === 'firstContentfulPaint');
  const sent = events.filter((e) => e.name === 'ResourceSendRequest').sort((a, b) => a.ts - b.ts)[0];
  if (!fcp || !sent) return null;
  const sums = Object.fromEntries(Object.keys(kTraceKinds).map((k) => [k, 0]));
  for (const e of events) {
    if (e.ph !== 'X' || e.pid !== fcp.pid || e.ts < sent.ts || e.ts > fcp.ts) continue;
    for (const [k, [names, onMain]] of Object.entries(kTraceKinds))
      if (names.includes(e.name) && onMain === (e.tid === fcp.tid)) sums[k] += e.dur / 1000;
  }
  return sums;
}

const load = () =>
  loadavg()
    .map((l) => l.toFixed(2))
    .join(' ');
// NaN (a page that never painted) sorts last.
const median = (xs) =>
  [...xs].sort((a, b) => (Number.isNaN(a) ? 1 : Number.isNaN(b) ? -1 : a - b))[Math.floor(xs.length / 2)];
// The first build's page with one part taken out at a time (this script's own paths on its server).
const firstVariants = (first, prerendered) => [
  ...(prerendered
    ? [
        [`${first}: without its script`, sites[0], '/no-script.html'],
        [`${first}: without its script and its @font-face rules`, sites[0], '/no-faces.html'],
        [`${first}: its markup alone`, sites[0], '/markup.html'],
      ]
    : []),
  [`${first}: with its script, without its stylesheet`, sites[0], '/no-sheet.html'],
  [`${first}: its stylesheet inlined`, sites[0], '/inline-sheet.html'],
  [`${first}: its stylesheet and entry script inlined`, sites[0], '/inline-all.html'],
  ...Object.keys(kKnockouts).map((name) => [`${first}: ${name}`, sites[0], knockoutPath(name)]),
  ...Object.keys(kHeadOrders).map((name) => [`${first}: its head in the order ${name}`, sites[0], orderPath(name)]),
];
const sites = [];
const browserServer = await chromium.launchServer({
  executablePath: process.env.ORVALIS_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--disable-gpu'],
});
const pid = browserServer.process().pid;
try {
  for (const [, dist] of dists) sites.push(await serve(dist));
  const [first] = dists[0];
  // The variants without a script only paint where the page's mount holds markup.
  const prerendered = !/<div id="app"><\/div>/.test(readFileSync(join(dists[0][1], 'index.html'), 'utf8'));
  const variants = [
    ...dists.map(([name], i) => [`${name}: the page as built`, sites[i], '/']),
    ...(asBuilt ? [] : firstVariants(first, prerendered)),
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
          new PerformanceObserver(() => hit() && r(hit().startTime)).observe({
            type: 'paint',
            buffered: true,
          });
          setTimeout(() => r(NaN), 5000); // nothing contentful (an empty mount's markup alone)
        }),
    );
  console.log(
    `load average at the start: ${load()}; cores: ${/Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]}`,
  );
  const times = new Map(variants.map(([name]) => [name, []]));
  const loadOnce = async (site, path, tracePath) => {
    const context = await browser.newContext({
      viewport: { width: 460, height: 372 },
    });
    const page = await context.newPage();
    await page.addInitScript(kBootShell);
    await page.addInitScript(fake);
    if (tracePath)
      await browser.startTracing(page, {
        path: tracePath,
        categories: kTraceCategories,
      });
    await page.goto(site.base + path);
    const fcp = await fcpOf(page);
    if (tracePath) await browser.stopTracing();
    await context.close();
    return fcp;
  };
  for (let i = 0; i < RUNS; i++) {
    // The order rotates, so none always finds the caches another warmed.
    for (let k = 0; k < variants.length; k++) {
      const [name, site, path] = variants[(i + k) % variants.length];
      times.get(name).push(await loadOnce(site, path, null));
    }
  }
  for (const [name, xs] of times)
    console.log(`${name}: median ${median(xs).toFixed(0)} ms (runs: ${xs.map((t) => t.toFixed(0)).join(', ')})`);
  if (traceDir) {
    // Traced loads, interleaved as the timed ones; each stage's median over them.
    mkdirSync(traceDir, { recursive: true });
    const stages = new Map(variants.map(([name]) => [name, []]));
    for (let i = 0; i < RUNS; i++) {
      for (let k = 0; k < variants.length; k++) {
        const [name, site, path] = variants[(i + k) % variants.length];
        const file = join(traceDir, `${(i + k) % variants.length}-${i}.json`);
        const fcp = await loadOnce(site, path, file);
        const sums = traceSummary(file);
        if (sums) stages.get(name).push({ fcp, ...sums });
      }
    }
    for (const [name, xs] of stages) {
      if (!xs.length) continue;
      const cols = Object.keys(xs[0]).map((k) => `${k} ${median(xs.map((x) => x[k])).toFixed(1)}`);
      console.log(`traced ${name}: ${cols.join(', ')}`);
    }
  }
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
