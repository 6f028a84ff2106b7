// Benchmark (not a test): the boot page in WebKitGTK, the program's own
// engine, up to the shell's laid-out answer, the moment the launcher maps its
// window; variants of the page beside the one-line page, all in one rotation.
//
//   node bench/ui/boot-webkit.mjs [--runs N] [--cache browser|viewer] [--build DIR] [DIST] [NAME=DIST ...]
//                                 (default: 15 runs, browser, build, ui/dist)
//
// DIST is copied into a temporary folder beside its variants: the page as
// built, with its script and without its stylesheet, with its stylesheet
// inlined, without its preloads, with one suspect of its look taken out at a
// time, with its head's script, stylesheet and font preloads in each order of
// bench/ui/boot-variants.mjs, and the one-line page. DIR/bin/bench-
// boot-webkit (bench/ui/webkit) loads them, each in a web process of its own,
// on an Xvfb of its own and a session bus of its own, with the fake shell
// answering at once. --cache viewer loads them with no memory cache, as the
// shell did before it kept one. Each further NAME=DIST (another build of the
// frontend) joins the rotation as NAME.html, its page as built: its files go
// beside the first build's (a built file's name carries its content's hash,
// so a name both builds hold must hold the same bytes). Prints each page's
// medians and the load.
// Every process it starts it stops by its pid.
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { kBootShell, kHeadOrders, kKnockouts, reorderHead } from './boot-variants.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at === -1 ? fallback : args.splice(at, 2)[1];
};
const runs = option('--runs', '15');
const cache = option('--cache', 'browser');
const build = resolve(repo, option('--build', 'build'));
const dist = resolve(args[0] ?? join(repo, 'ui', 'dist'));
const others = args.slice(1).map((a) => {
  const eq = a.indexOf('=');
  if (eq === -1) throw new Error(`not NAME=DIST: ${a}`);
  return [a.slice(0, eq), resolve(a.slice(eq + 1))];
});
const load = () =>
  loadavg()
    .map((l) => l.toFixed(2))
    .join(' ');

const work = mkdtempSync(join(tmpdir(), 'orvalis-bench-webkit-'));
const harness = await import(pathToFileURL(join(repo, 'launcher-app', 'shell', 'tests', 'e2e', 'harness.mjs')).href);
try {
  const site = join(work, 'site');
  cpSync(dist, site, { recursive: true });
  const index = readFileSync(join(site, 'index.html'), 'utf8');
  const sheet = /href="\/(assets\/index-[^"]+\.css)"/.exec(index)[1];
  const pages = {
    'index.html': index,
    'no-sheet.html': index.replace(/<link rel="stylesheet"[^>]*>/, ''),
    'inline-sheet.html': index.replace(
      /<link rel="stylesheet"[^>]*>/,
      () => `<style>${readFileSync(join(site, sheet), 'utf8')}</style>`,
    ),
    'no-preloads.html': index.replace(/<link rel="preload"[^>]*>/g, ''),
    ...Object.fromEntries(
      Object.entries(kKnockouts).map(([name, css]) => [
        `${name.replaceAll(' ', '-')}.html`,
        index.replace('</head>', `<style>${css}</style></head>`),
      ]),
    ),
    ...Object.fromEntries(
      Object.entries(kHeadOrders).map(([name, order]) => [
        `order-${name.replaceAll(', ', '-')}.html`,
        reorderHead(index, order),
      ]),
    ),
    'one-line.html': '<p>Orvalis</p>',
  };
  for (const [name, other] of others) {
    cpSync(other, site, {
      recursive: true,
      filter: (from) => {
        const to = join(site, relative(other, from));
        if (from === other || !existsSync(to) || statSync(from).isDirectory()) return true;
        if (readFileSync(from).equals(readFileSync(to))) return false;
        if (relative(other, from) === 'index.html') return false;
        throw new Error(`${name}: ${relative(other, from)} differs from the first build's file of that name`);
      },
    });
    pages[`${name}.html`] = readFileSync(join(other, 'index.html'), 'utf8');
  }
  for (const [file, html] of Object.entries(pages)) writeFileSync(join(site, file), html);
  const init = join(work, 'init.js');
  writeFileSync(init, `${kBootShell}\n${readFileSync(join(repo, 'ui', 'tests', 'fake-shell.js'), 'utf8')}`);

  const env = { ...process.env, NO_AT_BRIDGE: '1', HOME: join(work, 'home'), XDG_CACHE_HOME: join(work, 'cache') };
  env.DISPLAY = await harness.startDisplay(env);
  console.log(
    `load average at the start: ${load()}; cores: ${/Cpus_allowed_list:\s*(\S+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]}; cache: ${cache}`,
  );
  const probe = harness.start(
    'dbus-run-session',
    ['--', join(build, 'bin', 'bench-boot-webkit'), runs, init, site, cache, ...Object.keys(pages)],
    {
      env,
      stdio: ['ignore', 'inherit', 'ignore'],
    },
  );
  const code = await new Promise((r) => probe.once('exit', r));
  console.log(`load average at the end: ${load()}${code === 0 ? '' : `; bench-boot-webkit ended with ${code}`}`);
} finally {
  await harness.stopAll();
  rmSync(work, { recursive: true, force: true });
}
