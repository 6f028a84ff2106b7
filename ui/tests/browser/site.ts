// What the browser tests share: the built page served with the shell's path
// rules and content policy beside one Chromium for a test file, and a page of
// its own for each test whose errors are kept, so a test can check that
// nothing went wrong while it ran.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll } from 'vitest';
import { DIST_DIR, requireDist, startChromium, UI_DIR, type Chromium } from './chromium';
import { serve, type Served } from './serve';

export interface Opened {
  page: Page;
  context: BrowserContext;
  problems: string[];
}

/** ui/dist and Chromium for the calling test file: started before its tests, stopped after them. */
export function useDistSite(): { readonly chrome: Chromium; readonly site: Served } {
  const s = {} as { chrome: Chromium; site: Served };
  beforeAll(async () => {
    requireDist();
    s.site = await serve(DIST_DIR);
    s.chrome = await startChromium();
  });
  afterAll(async () => {
    await s.chrome?.close();
    await s.site?.close();
  });
  return s;
}

/**
 * A page of tests/fixtures built with Vite and served from memory with the
 * shell's path rules and policy; `extra` adds paths the build does not emit.
 */
export async function serveFixture(
  html: string,
  opts: { publicDir?: boolean; inlineAssets?: boolean; oneStylesheet?: boolean; extra?: Record<string, Buffer | string> } = {},
): Promise<Served> {
  const fixtures = join(UI_DIR, 'tests', 'fixtures');
  const out = mkdtempSync(join(tmpdir(), 'orvalis-ui-fixture-'));
  try {
    await build({
      configFile: false,
      logLevel: 'silent',
      root: fixtures,
      plugins: [svelte()],
      ...(opts.publicDir ? { publicDir: join(UI_DIR, 'public') } : {}),
      build: {
        outDir: out,
        emptyOutDir: true,
        modulePreload: false,
        ...(opts.inlineAssets === false ? { assetsInlineLimit: 0 } : {}),
        ...(opts.oneStylesheet ? { cssCodeSplit: false } : {}),
        rollupOptions: { input: join(fixtures, html) },
      },
    });
    return await serve(out, opts.extra);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

/**
 * A new context and page; page errors go to `problems`, and so do console
 * errors unless `consoleErrors` is false.
 */
export async function watchedPage(chrome: Chromium, options: BrowserContextOptions, consoleErrors = true): Promise<Opened> {
  const context = await chrome.browser.newContext(options);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  if (consoleErrors) {
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console: ${m.text()}`);
    });
  }
  return { page, context, problems };
}

/**
 * A page script for replies that wait: `window.hold(name)` makes a reply that
 * waits until `window.release(name, value)` or `window.refuse(name, text)`;
 * `window.isHeld(name)` tells whether it has been asked for.
 */
export const HOLD_REPLIES = `
  const held = {};
  window.hold = (name) => () => new Promise((resolve, reject) => { held[name] = { resolve, reject }; });
  window.release = (name, value) => held[name].resolve(value);
  window.refuse = (name, text) => held[name].reject(text);
  window.isHeld = (name) => name in held;`;

/** The commands the fake shell was called with so far, in order. */
export function calls(page: Page): Promise<{ name: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { fakeShell: { calls: { name: string; args: Record<string, unknown> }[] } }).fakeShell.calls);
}

/** The arguments of every call of one command so far, in order. */
export async function argsOf(page: Page, name: string): Promise<unknown[]> {
  return (await calls(page)).filter((c) => c.name === name).map((c) => c.args);
}
