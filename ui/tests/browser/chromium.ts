// Debian's Chromium, driven by playwright-core (no browser download).

import { existsSync, mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const UI_DIR = resolve(here, '..', '..');
export const REPO_DIR = resolve(UI_DIR, '..');
export const DIST_DIR = join(UI_DIR, 'dist');
export const FAKE_SHELL = join(UI_DIR, 'tests', 'fake-shell.js');

export function shotsDir(): string {
  const dir = process.env.ORVALIS_UI_SHOTS ?? join(REPO_DIR, 'build', 'ui-shots');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function requireDist(): void {
  if (!existsSync(join(DIST_DIR, 'index.html'))) throw new Error('ui/dist is missing: run `npm run build` first');
}

export interface Chromium {
  browser: Browser;
  close(): Promise<void>;
}

export async function startChromium(): Promise<Chromium> {
  const executablePath = process.env.ORVALIS_CHROMIUM ?? '/usr/bin/chromium';
  const server = await chromium.launchServer({ executablePath, headless: true, args: ['--disable-gpu'] });
  const pid = server.process().pid;
  const browser = await chromium.connect(server.wsEndpoint());
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
      await server.close().catch(() => {});
      if (pid) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // Already gone.
        }
      }
    },
  };
}
