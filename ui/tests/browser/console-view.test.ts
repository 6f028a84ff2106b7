// The console's view while the game writes and the reader has scrolled up:
// rows dropped from the top and added below do not move what is in view.
// Scroll anchoring is switched off on the page, as WebKitGTK has none, so
// what the page does by itself is what is measured.
import { describe, expect, it } from 'vitest';
import { CONSOLE_REPLIES, consoleScene } from './console-scene';
import { inPage, openScreens, screensForFile, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

const REPLIES = CONSOLE_REPLIES;

const SCENE = consoleScene(
  [{ id: 'alpha', name: 'Альфа' }],
  'alpha',
  `const style = document.createElement('style');
  style.textContent = '* { overflow-anchor: none !important; }';
  document.head.append(style);`,
);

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
      await o.page.waitForFunction(() => document.querySelector('.console-rows')!.lastElementChild?.lastElementChild?.textContent === 'line 2999');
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
      moves: false,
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
      // The thumb's drag comes back to where it started; the other moves are waited for.
      if (row.moves !== false) await o.page.waitForFunction((top) => document.querySelector('.console-body')!.scrollTop !== top, before.top);
      row.check(before, await view(o));
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});

// A selection dragged past the body's edge moves the rows towards the pointer
// and takes in the rows that come into view; the keys of a scroll box move
// the focused body.
describe('selecting and keys in the console', () => {
  /** The console of 600 rows, following off and the view `up` px from the top, or that far from the end when negative. */
  async function openAt(up = 0): Promise<Opened> {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE, size: { width: 1180, height: 760 } });
    await o.page.waitForSelector('.console-body');
    await emitLines(o, 0, 600, 300);
    await o.page.waitForSelector('.console-thumb');
    await o.page.evaluate((up) => {
      const body = document.querySelector('.console-body')!;
      body.scrollTop = up >= 0 ? up : body.scrollHeight - body.clientHeight + up;
      body.dispatchEvent(new Event('scroll'));
    }, up);
    await o.page.waitForSelector('.to-latest');
    return o;
  }

  function frames(o: Opened, n: number): Promise<unknown> {
    return inPage(o.page, `for (let i = 0; i < ${n}; i++) await new Promise((r) => requestAnimationFrame(r));`);
  }

  /** The body's place, its room and rows, and the number of the last row wholly in view. */
  function place(o: Opened) {
    return o.page.evaluate(() => {
      const body = document.querySelector('.console-body')!;
      const r = body.getBoundingClientRect();
      const rows = [...body.querySelectorAll('.console-line')];
      const last = rows.filter((row) => row.getBoundingClientRect().bottom <= r.bottom).pop()!;
      const firstRow = rows.find((row) => row.getBoundingClientRect().top >= r.top)!;
      const first = firstRow.getBoundingClientRect();
      return {
        top: body.scrollTop,
        gap: body.scrollHeight - body.scrollTop - body.clientHeight,
        follow: document.querySelector('.follow-dot') !== null,
        lastInView: Number(last.textContent!.slice('line '.length)),
        firstInView: Number(firstRow.textContent!.slice('line '.length)),
        firstRow: { x: first.left + 1, y: first.top + first.height / 2 },
        box: { x: r.left + r.width / 2, bottom: r.bottom },
      };
    });
  }

  /** The numbers of the rows the selection reaches, first and last. */
  function selected(o: Opened): Promise<number[]> {
    return o.page.evaluate(() => {
      const n = [
        ...window
          .getSelection()!
          .toString()
          .matchAll(/line (\d+)/g),
      ].map((m) => Number(m[1]));
      return n.length === 0 ? [] : [n[0], n[n.length - 1]];
    });
  }

  it('a press on a row held below the body moves the rows down and selects on into them, until released', async () => {
    const o = await openAt();
    try {
      const before = await place(o);
      await o.page.mouse.move(before.firstRow.x, before.firstRow.y);
      await o.page.mouse.down();
      await o.page.mouse.move(before.box.x, before.box.bottom + 60, { steps: 3 });
      // Held still out there: the rows keep coming up, and the selection with them.
      await o.page.waitForFunction((top) => document.querySelector('.console-body')!.scrollTop > top + 300, before.top);
      const held = await place(o);
      await o.page.waitForFunction(
        (last) =>
          [
            ...window
              .getSelection()!
              .toString()
              .matchAll(/line (\d+)/g),
          ].some((m) => Number(m[1]) > last + 10),
        before.lastInView,
      );
      expect((await selected(o))[0]).toBe(0);
      expect(held.follow).toBe(false);
      await o.page.mouse.up();
      const released = (await place(o)).top;
      await frames(o, 10);
      expect((await place(o)).top).toBe(released);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('held below the body to its end, the rows stop at the last one and follow again', async () => {
    const o = await openAt(-800);
    try {
      const before = await place(o);
      await o.page.mouse.move(before.firstRow.x, before.firstRow.y);
      await o.page.mouse.down();
      await o.page.mouse.move(before.box.x, Math.min(755, before.box.bottom + 200), { steps: 3 });
      // Following comes back within 24 px of the end; the drag goes on to the
      // end itself over the next frames.
      await o.page.waitForFunction(() => document.querySelector('.follow-dot') !== null);
      await o.page.waitForFunction(() => {
        const body = document.querySelector('.console-body')!;
        return body.scrollHeight - body.scrollTop - body.clientHeight < 1;
      });
      const end = await place(o);
      expect(end.gap).toBeLessThan(1);
      expect(await selected(o)).toEqual([before.firstInView, 599]);
      await frames(o, 5);
      expect((await place(o)).gap).toBeLessThan(1);
      await o.page.mouse.up();
    } finally {
      await o.close();
    }
  });

  it.each([
    ['PageDown', (b: number, a: number, room: number) => expect(a - b).toBeGreaterThan(room / 2)],
    ['ArrowDown', (b: number, a: number) => expect(a - b).toBe(40)],
    ['End', (_b: number, _a: number, _room: number, gap: number) => expect(gap).toBeLessThan(1)],
  ])('%s on the focused body moves its rows', async (key, check) => {
    const o = await openAt();
    try {
      const before = await place(o);
      await o.page.mouse.click(before.firstRow.x, before.firstRow.y);
      expect(await o.page.evaluate(() => document.activeElement?.classList.contains('console-body'))).toBe(true);
      const room = await o.page.evaluate(() => document.querySelector('.console-body')!.clientHeight);
      await o.page.keyboard.press(key);
      await o.page.waitForFunction((top) => document.querySelector('.console-body')!.scrollTop !== top, before.top);
      const after = await place(o);
      check(before.top, after.top, room, after.gap);
      if (key === 'End') expect(after.follow).toBe(true);
      await o.page.keyboard.press('Home');
      await o.page.waitForFunction(() => document.querySelector('.console-body')!.scrollTop === 0);
    } finally {
      await o.close();
    }
  });
});
