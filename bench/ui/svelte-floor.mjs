// Benchmark helper (not a test): builds the floor of a Svelte-drawn first paint, pages whose entry
// is Svelte's runtime alone mounting (a) an empty component, the one line then added by hand, and
// (b) a component of one line of text, and for scale (c) a module script without Svelte that adds
// the one line, each into a ui/dist-like folder for boot-paint.mjs.
//
//   node bench/ui/svelte-floor.mjs OUT [--boot DIST]
//                                  (builds OUT/svelte-empty, OUT/svelte-line, OUT/script-line)
//
// Built by the frontend's own Vite and Svelte (ui/node_modules), with the entry's build settings
// (no module preload polyfill, no source maps) and the frontend's index.html around the script.
//
// --boot DIST (a built ui/dist) also takes the boot view's markup as DIST's page draws it in
// Chromium (the fake shell answering at once, as boot-paint.mjs loads it) and builds two copies of
// DIST whose entry draws that markup and nothing else, with DIST's stylesheet, fonts and logo:
// OUT/boot-markup-svelte (a Svelte component of that markup) and OUT/boot-markup-script (a module
// script that sets it, no Svelte). Each entry gets a name of its own, so boot-webkit.mjs can put
// both beside DIST.
import { cpSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, '..', '..', 'ui');
const require = createRequire(join(ui, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { svelte } = await import(pathToFileURL(require.resolve('@sveltejs/vite-plugin-svelte')).href);
const args = process.argv.slice(2);
const bootAt = args.indexOf('--boot');
const bootDist = bootAt === -1 ? null : resolve(args.splice(bootAt, 2)[1]);
if (args.length !== 1) throw new Error('usage: node bench/ui/svelte-floor.mjs OUT [--boot DIST]');
const out = resolve(args[0]);

// The sources live here, outside ui/: Svelte's own modules are resolved as the frontend resolves them.
const fromUi = {
  name: 'svelte-from-ui',
  resolveId(id) {
    if (id !== 'svelte' && !id.startsWith('svelte/')) return null;
    return this.resolve(id, join(ui, 'index.html'), { skipSelf: true });
  },
};

const shell = (entry) => `<!doctype html>
<html lang="ru">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Orvalis</title>
    <script type="module" src="/@fs${entry}"></script>
  </head>
  <body><div id="app"></div></body>
</html>
`;

/** Builds the page whose entry is `entry` into OUT/`page`; answers the folder. */
async function buildPage(page, entry) {
  const root = join(out, `src-${page}`);
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, 'index.html'), shell(entry));
  await build({
    configFile: false,
    root,
    logLevel: 'warn',
    plugins: [fromUi, svelte()],
    build: {
      outDir: join(out, page),
      emptyOutDir: true,
      sourcemap: false,
      modulePreload: false,
      rollupOptions: { input: join(root, 'index.html') },
    },
  });
  return join(out, page);
}

const pages = { 'svelte-empty': 'empty.ts', 'svelte-line': 'line.ts', 'script-line': 'plain.ts' };
for (const [page, entry] of Object.entries(pages)) {
  console.log(`${page}=${await buildPage(page, join(here, 'svelte-floor', entry))}`);
}

/** The boot view's markup as `dist`'s page draws it in Chromium, Svelte's empty comments left out. */
async function bootMarkup(dist) {
  const { chromium } = require('playwright-core');
  const { kBootShell } = await import('./boot-variants.mjs');
  const { serveDist } = await import('./serve-dist.mjs');
  const site = await serveDist(dist);
  const browser = await chromium.launch({
    executablePath: process.env.ORVALIS_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 460, height: 372 } });
    await page.addInitScript(kBootShell);
    await page.addInitScript(readFileSync(join(ui, 'tests', 'fake-shell.js'), 'utf8'));
    await page.goto(site.base + '/');
    await page.waitForFunction(() => document.querySelector('.boot-footer')?.textContent !== '…');
    return (await page.evaluate(() => document.getElementById('app').innerHTML)).replaceAll('<!---->', '');
  } finally {
    await browser.close();
    await site.close();
  }
}

if (bootDist) {
  const markup = await bootMarkup(bootDist);
  const sources = join(out, 'src-boot-markup');
  mkdirSync(sources, { recursive: true });
  writeFileSync(join(sources, 'Markup.svelte'), `<!-- The boot view's markup, as drawn. -->\n${markup}\n`);
  writeFileSync(
    join(sources, 'svelte.ts'),
    `import { mount } from 'svelte';\nimport Markup from './Markup.svelte';\nmount(Markup, { target: document.getElementById('app')! });\n`,
  );
  writeFileSync(join(sources, 'script.ts'), `document.getElementById('app')!.innerHTML = ${JSON.stringify(markup)};\n`);
  for (const kind of ['svelte', 'script']) {
    const built = await buildPage(`src-boot-markup-${kind}-entry`, join(sources, `${kind}.ts`));
    const [file] = readdirSync(join(built, 'assets')).filter((f) => f.endsWith('.js'));
    const page = join(out, `boot-markup-${kind}`);
    rmSync(page, { recursive: true, force: true });
    cpSync(bootDist, page, { recursive: true });
    const name = `assets/boot-markup-${kind}-${file.replace(/^index-/, '')}`;
    cpSync(join(built, 'assets', file), join(page, name));
    const index = readFileSync(join(bootDist, 'index.html'), 'utf8');
    writeFileSync(join(page, 'index.html'), index.replace(/(<script type="module"[^>]* src=")\/assets\/[^"]+"/, `$1/${name}"`));
    console.log(`boot-markup-${kind}=${page}`);
  }
}
