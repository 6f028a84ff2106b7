// What the server sends never breaks the page's own words or its frame, on
// the built page in Chromium with the fake shell: direction controls that a
// name leaves open, a banner that is no image, a version without a break
// point, release notes of forty lines, and twenty sessions in the rail.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

const RLO = '\u202E';
const DAY = 86_400_000;

function replies(over: Record<string, unknown> = {}): Record<string, unknown> {
  const user = {
    ...SIGNED_IN_USER,
    profile: { privileges: [{ id: 'vip', name: `${RLO}VIP`, until: new Date(Date.now() + 3 * DAY - 60_000).toISOString(), priority: 5 }] },
  };
  return signedInReplies(user, {
    list_regions: [
      { id: 'ru', name: `${RLO}Москва`, apiUrl: 'http://127.0.0.1:1/api/v1', dlUrl: 'http://127.0.0.1:1/dl', online: true, pingMs: 99, selected: true },
    ],
    get_instance_info: [{ clientId: 'alpha', versionId: '1.20.1', generatedAt: null, filesInIndex: 1, sizeBytes: 1024, hasOptions: false, memory: null }],
    list_profiles: [{ id: 'alpha', name: `${RLO}Альфа`, chain: [], minecraftVersion: '1.20.1', banner: 'banner.png' }],
    get_banner: 'data:image/png;base64,aGVsbG8gd29ybGQ=',
    ...over,
  });
}

async function open(r: Record<string, unknown>, size = { width: 1180, height: 700 }): Promise<Opened> {
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: size });
  await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${JSON.stringify(r)} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(dist.site.base + '/');
  await page.waitForSelector('.client-card[data-id="alpha"]');
  return { page, context, problems };
}

/**
 * Where the first and the last character of `word` are drawn, inside the
 * first element matching `selector` whose text holds it: left to right when
 * the first is left of the last.
 */
function drawnLeftToRight(page: Page, selector: string, word: string): Promise<boolean> {
  return page.evaluate(
    ([sel, w]) => {
      for (const el of document.querySelectorAll(sel)) {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent!.indexOf(w);
          if (at === -1) continue;
          const x = (i: number) => {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            return range.getBoundingClientRect().left;
          };
          return x(at) < x(at + w.length - 1);
        }
      }
      throw new Error(`no "${w}" in ${sel}`);
    },
    [selector, word] as const,
  );
}

describe('server texts', () => {
  it("a name that leaves a right-to-left override open turns none of the launcher's words", async () => {
    const o = await open(replies());
    try {
      const rows: [string, string][] = [];
      await o.page.locator('.side-account-line').waitFor();
      rows.push(['.side-account-line', 'дня']);
      rows.push(['.side-mirror-label', 'мс']);
      await o.page.click('.client-card[data-id="alpha"] .gear');
      await o.page.locator('.client-settings-screen .screen-sub').waitFor();
      rows.push(['.screen-sub', 'опциональные']);
      await o.page.getByRole('button', { name: 'Удалить клиент' }).click();
      await o.page.locator('.delete-text').waitFor();
      rows.push(['.delete-text', 'удалены']);
      const seen = [];
      for (const [selector, word] of rows) seen.push([selector, await drawnLeftToRight(o.page, selector, word)]);
      expect(seen).toEqual(rows.map(([selector]) => [selector, true]));
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it.each([
    ['no image', 'data:image/png;base64,aGVsbG8gd29ybGQ='],
    ['an image address above the bound', `data:image/png;base64,${'A'.repeat(8.5 * 1024 * 1024)}`],
  ])('a banner that is %s shows the no-banner note', async (_, banner) => {
    const o = await open(replies({ get_banner: banner }));
    try {
      const card = o.page.locator('.client-card[data-id="alpha"]');
      await expect.poll(() => card.locator('.box-note').count()).toBe(1);
      expect(await card.locator('.box-note').textContent()).toBe('баннер сборки 536×236');
      expect(await card.locator('img.banner-img').count()).toBe(0);
    } finally {
      await o.context.close();
    }
  });

  it.each([
    ['a version of 300 characters without a break', 'v'.repeat(300), 'Исправления.'],
    ['release notes of 40 lines', '0.4.0', Array.from({ length: 40 }, (_, i) => `Строка ${i + 1}`).join('\n')],
  ])('update banner: %s stays in its box and leaves the grid usable', async (_, version, notes) => {
    const o = await open(
      replies({
        get_launcher_settings: {
          gameDir: '/g',
          defaultMemoryMb: null,
          minimizeOnLaunch: false,
          autoUpdate: true,
          debugMode: false,
          autoMemory: false,
          totalMemoryMb: null,
        },
        check_launcher_update: { current: '0.3.1', latest: { version }, decision: { kind: 'available', version, notes } },
      }),
      { width: 1080, height: 600 },
    );
    try {
      await o.page.locator('.update-banner').waitFor();
      const g = await o.page.evaluate(() => {
        const box = (s: string) => document.querySelector(s)!.getBoundingClientRect();
        const banner = box('.update-banner');
        const title = box('.banner-title');
        const later = [...document.querySelectorAll('.update-banner button')].at(-1)!.getBoundingClientRect();
        const grid = box('.card-grid');
        const card = box('.client-card');
        const hit = document.elementFromPoint(card.left + card.width / 2, card.top + Math.min(card.height, grid.bottom - card.top) / 2);
        return {
          titleInside: title.right <= later.left && title.right <= banner.right && banner.right <= box('.frame').right,
          bannerHeight: banner.height,
          gridHeight: grid.height,
          cardReached: hit?.closest('.client-card') !== null,
          lines: document.querySelectorAll('.banner-note').length,
        };
      });
      expect(g.titleInside).toBe(true);
      expect(g.bannerHeight).toBeLessThanOrEqual(160);
      expect(g.gridHeight).toBeGreaterThan(200);
      expect(g.cardReached).toBe(true);
      expect(g.lines).toBe(notes.split('\n').length);
      if (g.lines > 1) {
        expect(await o.page.locator('.banner-note').nth(0).textContent()).toBe('Строка 1');
        // The notes scroll inside the banner.
        const notesBox = o.page.locator('.banner-notes');
        expect(await notesBox.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
      }
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('20 sessions at 1080×600: the rail keeps 40×40 buttons and scrolls to the mirror and profile buttons', async () => {
    const ids = Array.from({ length: 20 }, (_, i) => `c${String(i).padStart(2, '0')}`);
    const o = await open(replies({ list_profiles: [...(replies().list_profiles as unknown[]), ...ids.map((id) => ({ id, name: id, chain: [] }))] }), {
      width: 1080,
      height: 600,
    });
    try {
      await o.page.getByTitle('Свернуть панель').click();
      await o.page.waitForSelector('.side-rail');
      await o.page.evaluate((list) => {
        const shell = (window as unknown as { fakeShell: { emit(e: string, p: unknown): void } }).fakeShell;
        for (const clientId of list) shell.emit('launcher://state', { state: 'queued', clientId });
      }, ids);
      await expect.poll(() => o.page.locator('.rail-session').count()).toBe(20);
      const sizes = await o.page
        .locator('.rail-btn')
        .evaluateAll((els) => els.map((e) => `${e.getBoundingClientRect().width}x${e.getBoundingClientRect().height}`));
      expect(new Set(sizes)).toEqual(new Set(['40x40']));
      for (const selector of ['.rail-mirror', '.rail-avatar']) {
        const reached = await o.page.evaluate((s) => {
          const el = document.querySelector(s) as HTMLElement;
          el.scrollIntoView({ block: 'nearest' });
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.bottom <= window.innerHeight && hit !== null && el.contains(hit);
        }, selector);
        expect(reached, selector).toBe(true);
      }
      expect(await o.page.evaluate(() => document.querySelector('.frame')!.getBoundingClientRect().top)).toBe(0);
    } finally {
      await o.context.close();
    }
  });
});
