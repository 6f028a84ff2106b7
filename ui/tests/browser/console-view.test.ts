// The console's view while the game writes and the reader has scrolled up:
// rows dropped from the top and added below do not move what is in view.
// Scroll anchoring is switched off on the page, as WebKitGTK has none, so
// what the page does by itself is what is measured.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { inPage, openScreens, startScreens, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;

beforeAll(async () => {
  s = await startScreens();
});

afterAll(async () => {
  await s?.close();
});

const REPLIES = `{
  app_version: '0.3.1', get_me: null, get_pinned: [], list_regions: [], get_instance_info: [], list_accounts: [],
  get_launcher_settings: { gameDir: '/d', defaultMemoryMb: null, minimizeOnLaunch: false, autoUpdate: false,
    debugMode: true, autoMemory: false, totalMemoryMb: null },
  get_features: { groups: [], features: [] },
}`;

const SCENE = `
  const style = document.createElement('style');
  style.textContent = '* { overflow-anchor: none !important; }';
  document.head.append(style);
  await app.startUi();
  app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
  app.AppStore.profilesLoaded = true;
  app.AppStore.selected = 'alpha';
  app.AppStore.debugMode = true;
  app.AppStore.route = 'launch';`;

function emitLines(o: Opened, from: number, n: number, batch: number): Promise<unknown> {
  return inPage(
    o.page,
    `for (let at = ${from}; at < ${from + n}; at += ${batch}) {
       const lines = [];
       for (let i = at; i < Math.min(${from + n}, at + ${batch}); i++) lines.push([false, 'line ' + i]);
       window.fakeShell.emit('launcher://mc-stdout', { clientId: 'alpha', lines });
       await new Promise((r) => requestAnimationFrame(r));
     }`,
  );
}

/** The text of the first row in view and where it is. */
function firstInView(o: Opened): Promise<{ text: string; top: number; follow: boolean }> {
  return o.page.evaluate(() => {
    const body = document.querySelector('.console-body')!;
    const top = body.getBoundingClientRect().top;
    const row = [...body.querySelectorAll('.console-line')].find((r) => r.getBoundingClientRect().bottom > top)!;
    return { text: row.textContent!, top: Math.round(row.getBoundingClientRect().top), follow: document.querySelector('.follow-dot') !== null };
  });
}

describe('console view', () => {
  it.each([
    [500, 500],
    [500, 100],
    [500, 10],
  ])('following off: %i new lines in batches of %i leave the first row in view where it was', async (n, batch) => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE, size: { width: 1180, height: 760 } });
    try {
      await o.page.waitForSelector('.console-body');
      await emitLines(o, 0, 3000, 1000);
      await o.page.waitForFunction(() => document.querySelectorAll('.console-line').length === 2000);
      // The reader scrolls up into the middle: following stops.
      await o.page.evaluate(() => {
        const body = document.querySelector('.console-body')!;
        body.scrollTop = body.scrollHeight / 2;
        body.dispatchEvent(new Event('scroll'));
      });
      await o.page.waitForSelector('.to-latest');
      const before = await firstInView(o);
      expect(before.follow).toBe(false);
      await emitLines(o, 3000, n, batch);
      await o.page.waitForFunction(
        (last) => document.querySelector('.console-rows')!.lastElementChild!.lastElementChild!.textContent === last,
        `line ${3000 + n - 1}`,
      );
      const after = await firstInView(o);
      expect(after).toEqual(before);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});

// The body is moved by the page: the wheel over it and the bar at its right
// edge, each as the player's own pointer does it.
describe('moving the console', () => {
  interface View {
    top: number;
    gap: number;
    follow: boolean;
    thumbTop: number;
  }

  function view(o: Opened): Promise<View> {
    return o.page.evaluate(() => {
      const body = document.querySelector('.console-body')!;
      const thumb = document.querySelector('.console-thumb')!.getBoundingClientRect();
      const bar = document.querySelector('.console-bar')!.getBoundingClientRect();
      return {
        top: body.scrollTop,
        gap: body.scrollHeight - body.scrollTop - body.clientHeight,
        follow: document.querySelector('.follow-dot') !== null,
        thumbTop: Math.round(thumb.top - bar.top),
      };
    });
  }

  function box(o: Opened, css: string): Promise<{ x: number; y: number; top: number; bottom: number }> {
    return o.page.evaluate((css) => {
      const r = document.querySelector(css)!.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, top: r.top, bottom: r.bottom };
    }, css);
  }

  it.each([
    {
      name: 'the wheel up over the rows moves them by its distance and stops following',
      act: async (o: Opened) => {
        const b = await box(o, '.console-body');
        await o.page.mouse.move(b.x, b.y);
        await o.page.mouse.wheel(0, -400);
      },
      check: (before: View, after: View) => {
        expect(before.top - after.top).toBe(400);
        expect(after.follow).toBe(false);
        expect(after.thumbTop).toBeLessThan(before.thumbTop);
      },
    },
    {
      name: 'a press on the bar above the thumb moves the rows up by most of a page',
      act: async (o: Opened) => {
        const bar = await box(o, '.console-bar');
        await o.page.mouse.click(bar.x, bar.top + 4);
      },
      check: (before: View, after: View) => {
        expect(before.top - after.top).toBeGreaterThan(100);
        expect(after.follow).toBe(false);
      },
    },
    {
      name: 'the thumb dragged to the top shows the first rows, and back down follows again',
      act: async (o: Opened) => {
        const thumb = await box(o, '.console-thumb');
        const bar = await box(o, '.console-bar');
        await o.page.mouse.move(thumb.x, thumb.y);
        await o.page.mouse.down();
        await o.page.mouse.move(thumb.x, bar.top - 50, { steps: 4 });
        const up = await view(o);
        expect([up.top, up.follow, up.thumbTop]).toEqual([0, false, 0]);
        await o.page.mouse.move(thumb.x, bar.bottom + 50, { steps: 4 });
        await o.page.mouse.up();
      },
      check: (_: View, after: View) => {
        expect(after.gap).toBeLessThan(1);
        expect(after.follow).toBe(true);
      },
    },
  ])('$name', async (row) => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE, size: { width: 1180, height: 760 } });
    try {
      await o.page.waitForSelector('.console-body');
      await emitLines(o, 0, 600, 300);
      await o.page.waitForSelector('.console-thumb');
      await o.page.waitForFunction(() => {
        const e = document.querySelector('.console-body')!;
        return e.scrollHeight - e.scrollTop - e.clientHeight < 1;
      });
      const before = await view(o);
      expect(before.follow).toBe(true);
      await row.act(o);
      await o.page.waitForFunction((top) => document.querySelector('.console-body')!.scrollTop !== top, before.top);
      row.check(before, await view(o));
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});
