// The console as a touchpad, a keyboard and a copy use it: fine wheel steps
// add up (the engine keeps whole pixels, so each step rounded on its own was
// lost going down and magnified going up), a step the body moves by is its
// own and only one at its end goes on; a copy of selected rows gives each
// line whole, never the notice above them; the body is reached by Tab.
import { describe, expect, it } from 'vitest';
import { CONSOLE_REPLIES, consoleScene } from './console-scene';
import { inPage, openScreens, screensForFile, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

const REPLIES = CONSOLE_REPLIES;

const SCENE = consoleScene([{ id: 'alpha', name: 'Альфа' }], 'alpha');

/** Line `i` of the test's console: two very long lines among short ones. */
function lineText(i: number): string {
  if (i === 2300) return 'L'.repeat(10_000);
  if (i === 2302) return 'M'.repeat(4_500);
  return `line ${i}`;
}

async function openWith(n: number): Promise<Opened> {
  const o = await openScreens(s, { replies: REPLIES, scene: SCENE, size: { width: 1180, height: 760 }, clipboard: true });
  await o.page.waitForSelector('.console-body');
  await inPage(
    o.page,
    `const text = ${lineText.toString()};
     for (let at = 0; at < ${n}; at += 500) {
       const lines = [];
       for (let i = at; i < Math.min(${n}, at + 500); i++) lines.push([false, text(i)]);
       window.fakeShell.emit('launcher://mc-stdout', { clientId: 'alpha', lines });
       await new Promise((r) => requestAnimationFrame(r));
     }`,
  );
  await o.page.waitForFunction((last) => document.querySelector('.console-rows')!.lastElementChild?.lastElementChild?.textContent === last, lineText(n - 1));
  return o;
}

/** Sends `n` wheel events of `dy` px over the body; gives how far it moved and how many events it consumed. */
function wheel(o: Opened, dy: number, n: number): Promise<{ moved: number; consumed: number }> {
  return o.page.evaluate(
    ({ dy, n }) => {
      const body = document.querySelector('.console-body')!;
      const r = body.getBoundingClientRect();
      const before = body.scrollTop;
      let consumed = 0;
      for (let i = 0; i < n; i++) {
        const e = new WheelEvent('wheel', { deltaY: dy, deltaMode: 0, bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 40 });
        body.dispatchEvent(e);
        if (e.defaultPrevented) consumed++;
      }
      return { moved: body.scrollTop - before, consumed };
    },
    { dy, n },
  );
}

function placeAt(o: Opened, where: 'top' | 'middle' | 'end'): Promise<unknown> {
  return o.page.evaluate((where) => {
    const body = document.querySelector('.console-body')!;
    const max = body.scrollHeight - body.clientHeight;
    body.scrollTop = where === 'top' ? 0 : where === 'end' ? max : Math.round(max / 2);
    body.dispatchEvent(new Event('scroll'));
  }, where);
}

describe('the wheel over the console', () => {
  it.each([0.4, 0.6, 0.99, -0.4, -0.6, 2.8, -2.8, 13.5])('50 steps of %f px move the rows 50 times as far, each step consumed', async (dy) => {
    const o = await openWith(600);
    try {
      await placeAt(o, 'middle');
      const { moved, consumed } = await wheel(o, dy, 50);
      expect(Math.abs(moved - 50 * dy)).toBeLessThanOrEqual(0.5);
      expect(consumed).toBe(50);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it.each([
    ['top', -3, 0],
    ['top', 3, 1],
    ['end', 3, 0],
    ['end', -3, 1],
  ] as const)('at its %s, a step of %i px is consumed %i times (only a step it cannot move by goes on)', async (where, dy, consumed) => {
    const o = await openWith(600);
    try {
      await placeAt(o, where);
      expect((await wheel(o, dy, 1)).consumed).toBe(consumed);
    } finally {
      await o.close();
    }
  });
});

/** Moves the body up from its end until the row of line `n` (a short one) is in view. */
async function showRow(o: Opened, n: number): Promise<void> {
  await o.page.evaluate(async (text) => {
    const body = document.querySelector('.console-body')!;
    const inView = () => {
      const r = body.getBoundingClientRect();
      return [...body.querySelectorAll('.console-line')].some((row) => {
        const b = row.getBoundingClientRect();
        return row.textContent === text && b.top >= r.top && b.bottom <= r.bottom;
      });
    };
    body.scrollTop = body.scrollHeight;
    body.dispatchEvent(new Event('scroll'));
    while (!inView() && body.scrollTop > 0) {
      body.scrollTop -= body.clientHeight / 2;
      body.dispatchEvent(new Event('scroll'));
      await new Promise((r) => requestAnimationFrame(r));
    }
  }, `line ${n}`);
}

/** What Ctrl+C puts on the clipboard. */
async function copied(o: Opened): Promise<string> {
  await o.page.evaluate(() => navigator.clipboard.writeText('(nothing)'));
  await o.page.keyboard.press('Control+C');
  return o.page.evaluate(() => navigator.clipboard.readText());
}

describe('copying from the console', () => {
  it('Ctrl+A then Ctrl+C on the focused body gives every drawn line whole and no notice', async () => {
    const o = await openWith(2500);
    try {
      await o.page.locator('.console-body').focus();
      await o.page.keyboard.press('Control+A');
      const text = await copied(o);
      const want = Array.from({ length: 2000 }, (_, i) => lineText(500 + i)).join('\n');
      expect(text.length).toBe(want.length);
      expect(text === want).toBe(true);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it.each([
    // from row, offset, to row, offset (rows by line number; -1 is the row's end)
    { name: 'whole rows over both long lines', from: [2299, 0], to: [2303, -1], want: () => [2299, 2300, 2301, 2302, 2303].map(lineText).join('\n') },
    { name: 'from inside a row to the end of a long one', from: [2299, 5], to: [2300, -1], want: () => `${lineText(2299).slice(5)}\n${lineText(2300)}` },
    { name: 'inside the drawn head of a long line', from: [2300, 10], to: [2300, 30], want: () => lineText(2300).slice(10, 30) },
  ])('a selection of $name copies the lines whole', async ({ from, to, want }) => {
    const o = await openWith(2500);
    try {
      await showRow(o, 2299);
      await o.page.evaluate(
        ({ from, to }) => {
          // Row 2299 is in view, the rows after it follow it in the page.
          const first = [...document.querySelectorAll('.console-line')].find((r) => r.textContent === 'line 2299')!;
          const rows = [first];
          while (rows.length < 6) rows.push(rows.at(-1)!.nextElementSibling ?? rows.at(-1)!.parentElement!.nextElementSibling!.firstElementChild!);
          const row = (n: number) => rows[n - 2299]!;
          const point = (n: number, at: number): [Node, number] => {
            const text = row(n).firstChild as Text;
            return [text, at < 0 ? text.data.length : at];
          };
          window.getSelection()!.setBaseAndExtent(...point(from[0], from[1]), ...point(to[0], to[1]));
        },
        { from, to },
      );
      const text = await copied(o);
      expect(text === want()).toBe(true);
    } finally {
      await o.close();
    }
  });
});

describe('a selection longer than the rows in the page', () => {
  it('started near the top and carried to the end, it keeps its start and copies every line between whole', async () => {
    const o = await openWith(2500);
    try {
      await placeAt(o, 'top');
      await o.page.waitForFunction(() => [...document.querySelectorAll('.console-line')].some((r) => r.textContent === 'line 510'));
      await o.page.evaluate(() => {
        const row = [...document.querySelectorAll('.console-line')].find((r) => r.textContent === 'line 510')!;
        window.getSelection()!.collapse(row.firstChild!, 2);
      });
      await placeAt(o, 'end');
      await o.page.waitForFunction(() => [...document.querySelectorAll('.console-line')].some((r) => r.textContent === 'line 2490'));
      const held = await o.page.evaluate(() => {
        const row = [...document.querySelectorAll('.console-line')].find((r) => r.textContent === 'line 2490')!;
        const sel = window.getSelection()!;
        sel.extend(row.firstChild!, 4);
        return { start: sel.anchorNode?.parentElement?.textContent ?? null, inPage: document.querySelectorAll('.console-line').length };
      });
      // The rows between are mostly not in the page; the selection's start still is.
      expect(held.start).toBe('line 510');
      expect(held.inPage).toBeLessThan(400);
      const text = await copied(o);
      const want = [lineText(510).slice(2), ...Array.from({ length: 2489 - 510 }, (_, i) => lineText(511 + i)), lineText(2490).slice(0, 4)].join('\n');
      expect(text.length).toBe(want.length);
      expect(text === want).toBe(true);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});

describe('the console by keyboard', () => {
  it('Tab reaches the body, which shows a focus ring and moves by PageUp, Home and End', async () => {
    const o = await openWith(600);
    try {
      await o.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
      let reached = false;
      for (let i = 0; i < 30 && !reached; i++) {
        await o.page.keyboard.press('Tab');
        reached = await o.page.evaluate(() => document.activeElement?.classList.contains('console-body') ?? false);
      }
      expect(reached).toBe(true);
      const ring = await o.page.evaluate(() => getComputedStyle(document.querySelector('.console-body')!).outlineStyle);
      expect(ring).not.toBe('none');
      const top = () => o.page.evaluate(() => document.querySelector('.console-body')!.scrollTop);
      const gap = () => o.page.evaluate(() => ((e) => e.scrollHeight - e.scrollTop - e.clientHeight)(document.querySelector('.console-body')!));
      const end = await top();
      await o.page.keyboard.press('PageUp');
      expect(await top()).toBeLessThan(end);
      await o.page.keyboard.press('Home');
      expect(await top()).toBe(0);
      await o.page.keyboard.press('End');
      expect(await gap()).toBeLessThan(1);
      await o.page.waitForSelector('.follow-dot');
    } finally {
      await o.close();
    }
  });
});
