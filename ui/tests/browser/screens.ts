// The routed screens of the main window on a fixture page of their own
// (tests/fixtures/screens.html), built with Vite into a temporary folder and
// served with the shell's policy; the fake shell stands in for the native
// side. `window.app` holds the store and the actions, so a test sets the
// scene the way the start sequence and the event handlers would.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll } from 'vitest';
import { FAKE_SHELL, UI_DIR, shotsDir, startChromium, type Chromium } from './chromium';
import type { Served } from './serve';
import { serveFixture, watchedPage, type Opened as Watched } from './site';

export { calls } from './site';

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
  const extra = Object.fromEntries(Object.entries(FONTS).map(([key, file]) => [key, readFileSync(join(UI_DIR, file))]));
  // Chromium asks for an icon of its own.
  const site = await serveFixture('screens.html', { oneStylesheet: true, extra: { ...extra, '/favicon.ico': '' } });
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

/** Starts the screens site before a file's tests, hands it to `take`, and closes it after them. */
export function screensForFile(take: (site: ScreensSite) => void): void {
  let site: ScreensSite | undefined;
  beforeAll(async () => {
    site = await startScreens();
    take(site);
  });
  afterAll(async () => {
    await site?.close();
  });
}

export interface Opened extends Watched {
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
  const { page, context, problems } = await watchedPage(s.chrome, {
    viewport: opts.size ?? { width: 1180, height: 760 },
    ...(opts.clipboard ? { permissions: ['clipboard-read', 'clipboard-write'] } : {}),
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

export async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(shotsDir(), `${name}.png`) });
}

/** The computed colour of the first element matching `selector`. */
export function colourOf(page: Page, selector: string, prop = 'color'): Promise<string> {
  return page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), prop);
}
