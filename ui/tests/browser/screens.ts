// The routed screens of the main window on a fixture page of their own
// (tests/fixtures/screens.html), built with Vite into a temporary folder and
// served with the shell's policy; the fake shell stands in for the native
// side. `window.app` holds the store and the actions, so a test sets the
// scene the way the start sequence and the event handlers would.

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { BrowserContext, Page } from 'playwright-core';
import { build } from 'vite';
import { FAKE_SHELL, UI_DIR, shotsDir, startChromium, type Chromium } from './chromium';
import { serve, type Served } from './serve';

export interface ScreensSite {
  chrome: Chromium;
  site: Served;
  close(): Promise<void>;
}

const FONTS = {
  '/fonts/Geist-Variable.woff2': 'node_modules/geist/dist/fonts/geist-sans/Geist-Variable.woff2',
  '/fonts/GeistMono-Variable.woff2': 'node_modules/geist/dist/fonts/geist-mono/GeistMono-Variable.woff2',
};

export async function startScreens(): Promise<ScreensSite> {
  const out = mkdtempSync(join(tmpdir(), 'orvalis-ui-screens-'));
  const fixtures = join(UI_DIR, 'tests', 'fixtures');
  try {
    await build({
      configFile: false,
      logLevel: 'silent',
      root: fixtures,
      plugins: [svelte()],
      build: {
        outDir: out,
        emptyOutDir: true,
        modulePreload: false,
        cssCodeSplit: false,
        rollupOptions: { input: join(fixtures, 'screens.html') },
      },
    });
  } catch (error) {
    rmSync(out, { recursive: true, force: true });
    throw error;
  }
  const extra = Object.fromEntries(Object.entries(FONTS).map(([key, file]) => [key, readFileSync(join(UI_DIR, file))]));
  // Chromium asks for an icon of its own.
  const site = await serve(out, { ...extra, '/favicon.ico': '' });
  rmSync(out, { recursive: true, force: true });
  const chrome = await startChromium();
  return {
    chrome,
    site,
    async close() {
      await chrome.close();
      await site.close();
    },
  };
}

export interface Opened {
  page: Page;
  context: BrowserContext;
  problems: string[];
  close(): Promise<void>;
}

/**
 * Opens the fixture page with the fake shell. `replies` is JavaScript source
 * of an object (functions allowed) put in as `fakeShell.replies`; `scene` is a
 * function body run with `app` (the store and actions) before the screen shows.
 */
export async function openScreens(
  s: ScreensSite,
  opts: { replies?: string; scene?: string; size?: { width: number; height: number }; clipboard?: boolean } = {},
): Promise<Opened> {
  const context = await s.chrome.browser.newContext({ viewport: opts.size ?? { width: 1180, height: 760 } });
  if (opts.clipboard) await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.site.base });
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${opts.replies ?? '{}'} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.addInitScript(`
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('policy: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  `);
  await page.goto(`${s.site.base}/screens.html`);
  await page.waitForFunction(() => 'app' in window);
  if (opts.scene) await page.evaluate(`(async (app) => { ${opts.scene} })(window.app)`);
  await page.evaluate(() => document.fonts.ready);
  return {
    page,
    context,
    problems,
    close: () => context.close(),
  };
}

/** Runs a function body with `app` in the page and gives its result. */
export function inPage<T = unknown>(page: Page, body: string): Promise<T> {
  return page.evaluate(`(async (app) => { ${body} })(window.app)`) as Promise<T>;
}

/** Names of the commands called so far, in order. */
export function calls(page: Page): Promise<{ name: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { fakeShell: { calls: { name: string; args: Record<string, unknown> }[] } }).fakeShell.calls);
}

export async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(shotsDir(), `${name}.png`) });
}

/** The computed colour of the first element matching `selector`. */
export function colourOf(page: Page, selector: string, prop = 'color'): Promise<string> {
  return page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);
}
