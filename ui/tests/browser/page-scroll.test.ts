// Nothing scrolls at page level: focusing a control low in a scrolling screen
// (an optional mod by click or by Tab) scrolls that screen's body, never the
// window's frame, so the frame's own edges stay in the window.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openScreens, shot, screensForFile, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

function scene(mods: number): { scene: string; replies: string } {
  const features = Array.from({ length: mods }, (_, i) => ({
    id: `m${i}`,
    name: `Мод ${i}`,
    info: 'Описание мода',
    group: i % 2 === 0 ? 'a' : 'b',
    enabled: false,
    locked: false,
    lockedReason: null,
  }));
  const view = JSON.stringify({
    groups: [
      { id: 'a', name: 'Первая' },
      { id: 'b', name: 'Вторая' },
    ],
    features,
  });
  return {
    scene: `
      app.AppStore.user = { userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: [] };
      app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
      app.AppStore.profilesLoaded = true;
      app.AppStore.instances = [{ clientId: 'alpha', versionId: '1.20.1-forge', generatedAt: null, filesInIndex: 10,
        sizeBytes: 2147483648, hasOptions: true, memory: { defaultMb: 4096, minMb: 2048, maxMb: 8192 } }];
      app.selectClient('alpha');
      app.AppStore.route = 'clientSettings';`,
    replies: `{ get_features: ${view}, set_features: ${view}, refresh_me: null, get_instance_info: [], auto_memory: 4096 }`,
  };
}

/** Every scroll offset at page level, and where the frame and the screen's head are. */
function pageLevel(page: Page) {
  return page.evaluate(() => {
    const frame = document.querySelector('.frame')!;
    const offsets = [document.scrollingElement!, document.body, document.getElementById('app')!, frame, document.querySelector('.content')!].map(
      (el) => el.scrollTop + el.scrollLeft,
    );
    return { offsets, frameTop: frame.getBoundingClientRect().top, headTop: document.querySelector('.screen-head')!.getBoundingClientRect().top };
  });
}

/**
 * Scrolls the body so that a mod row in the middle of the list shows only its
 * top edge at the bottom of the body, and gives a point on that edge.
 */
function edgeRow(page: Page): Promise<{ x: number; y: number; id: string }> {
  return page.evaluate(() => {
    const el = document.querySelector('.screen-body')!;
    const rows = [...document.querySelectorAll<HTMLElement>('label.feature')];
    const row = rows[Math.floor(rows.length / 2)]!;
    el.scrollTop += row.getBoundingClientRect().top - (el.getBoundingClientRect().bottom - 3);
    const r = row.getBoundingClientRect();
    return { x: r.left + 40, y: r.top + 1, id: row.dataset.feature! };
  });
}

const frames = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('page level', () => {
  it.each([
    [12, 'click'],
    [12, 'Tab'],
    [60, 'click'],
    [60, 'Tab'],
  ] as const)('%i mods, the lowest visible one focused by %s: only the screen body scrolls', async (mods, how) => {
    const { scene: sc, replies } = scene(mods);
    const o = await openScreens(s, { scene: sc, replies, size: { width: 1080, height: 600 } });
    try {
      await o.page.waitForSelector(`[data-feature="m${mods - 1}"]`);
      const before = await pageLevel(o.page);
      const still = async () => {
        await frames(o.page);
        const now = await pageLevel(o.page);
        expect(now.offsets).toEqual([0, 0, 0, 0, 0]);
        expect(now.frameTop).toBe(before.frameTop);
        expect(now.headTop).toBe(before.headTop);
      };
      if (how === 'click') {
        const at = await edgeRow(o.page);
        await frames(o.page);
        await o.page.mouse.click(at.x, at.y);
        expect(await o.page.evaluate(() => (document.activeElement?.closest('[data-feature]') as HTMLElement | null)?.dataset.feature)).toBe(at.id);
        await still();
      } else {
        // Every mod in turn, past the fold: the body brings each row in, the frame stays.
        const seen = new Set<string>();
        for (let k = 0; k < mods + 6 && seen.size < mods; k++) {
          await o.page.keyboard.press('Tab');
          const id = await o.page.evaluate(() => (document.activeElement?.closest('label.feature') as HTMLElement | null)?.dataset.feature);
          if (id) seen.add(id);
          await still();
        }
        expect(seen.size).toBe(mods);
        expect(await o.page.evaluate(() => document.querySelector('.screen-body')!.scrollTop)).toBeGreaterThan(0);
      }
      await shot(o.page, `page-scroll-${mods}-${how}`);
      // The wheel over the body moves only the body.
      await o.page.mouse.move(540, 400);
      await o.page.mouse.wheel(0, 4000);
      await frames(o.page);
      expect((await pageLevel(o.page)).offsets).toEqual([0, 0, 0, 0, 0]);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});
