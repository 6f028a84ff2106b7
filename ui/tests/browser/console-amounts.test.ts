// The launch screen's console in Chromium with the fake shell, fed through the
// shell's events as a running game feeds it: a console at its 50,000-line cap
// that still takes lines, two clients with consoles of the same length, and
// client ids that are names of object members. The checks read the drawn
// rows and where they are.
import { describe, expect, it } from 'vitest';
import { CONSOLE_REPLIES, consoleScene } from './console-scene';
import { inPage, openScreens, shot, screensForFile, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

// Enough for the start sequence, which subscribes the page to the events.
const REPLIES = CONSOLE_REPLIES;

function scene(ids: string[], selected: string, names: Record<string, string> = {}): string {
  return consoleScene(
    ids.map((id) => ({ id, name: names[id] ?? `Клиент ${id}` })),
    selected,
  );
}

/** Emits `n` lines of game output for `clientId` in batches of 2000, as the shell sends them. */
function emitLines(o: Opened, clientId: string, n: number, prefix: string): Promise<unknown> {
  return inPage(
    o.page,
    `for (let from = 0; from < ${n}; from += 2000) {
       const lines = [];
       for (let i = from; i < Math.min(${n}, from + 2000); i++) lines.push([false, ${JSON.stringify(prefix)} + i]);
       window.fakeShell.emit('launcher://mc-stdout', { clientId: ${JSON.stringify(clientId)}, lines });
     }`,
  );
}

function emit(o: Opened, event: string, payload: unknown): Promise<unknown> {
  return inPage(o.page, `window.fakeShell.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)});`);
}

// The drawn rows: their count, the first and last texts, and whether the last
// one is in view inside the console body.
function drawn(o: Opened) {
  return o.page.evaluate(() => {
    const rows = [...document.querySelectorAll('.console-body .console-line')];
    const body = document.querySelector('.console-body')!.getBoundingClientRect();
    const last = rows.at(-1)?.getBoundingClientRect();
    // Rows out of view are gaps that stand in for them.
    const gaps = [...document.querySelectorAll<HTMLElement>('.console-body .console-gap')];
    return {
      count: rows.length + gaps.reduce((n, g) => n + Number(g.dataset.rows), 0),
      first: rows[0]?.textContent ?? null,
      last: rows.at(-1)?.textContent ?? null,
      lastInView: last !== undefined && last.bottom <= body.bottom + 1 && last.top >= body.top - 1,
      notice: document.querySelector('.console-notice')?.textContent ?? null,
      head: document.querySelector('.console-count')?.textContent ?? null,
    };
  });
}

describe('the console with the amounts a game writes', () => {
  it.each([
    {
      name: 'at the 50,000-line cap, one more line and the exit line',
      run: async (o: Opened) => {
        await emitLines(o, 'alpha', 50_000, 'строка ');
        await expect.poll(async () => (await drawn(o)).last).toBe('строка 49999');
        await emitLines(o, 'alpha', 1, 'ещё одна ');
        await expect.poll(async () => (await drawn(o)).last).toBe('ещё одна 0');
        await emit(o, 'launcher://state', { state: 'exited', clientId: 'alpha', code: 0 });
      },
      ids: ['alpha'],
      selected: 'alpha',
      want: {
        count: 2000,
        first: 'строка 48002',
        last: 'игра завершилась (код 0)',
        notice: '… ранее ещё 48\u00A0000 строк — весь лог в «Копировать»',
        head: '50\u00A0000 строк',
      },
    },
    {
      name: 'another client with a console of the same length',
      run: async (o: Opened) => {
        await emitLines(o, 'alpha', 3, 'альфа ');
        await emitLines(o, 'beta', 3, 'бета ');
        await expect.poll(async () => (await drawn(o)).last).toBe('альфа 2');
        await inPage(o.page, `app.AppStore.selected = 'beta';`);
      },
      ids: ['alpha', 'beta'],
      selected: 'alpha',
      want: { count: 3, first: 'бета 0', last: 'бета 2', notice: null, head: '3 строк' },
    },
    ...['constructor', '__proto__', 'toString', 'hasOwnProperty'].map((id) => ({
      name: `a client named "${id}"`,
      run: async (o: Opened) => {
        await emit(o, 'launcher://state', { state: 'running', clientId: id });
        await emitLines(o, id, 2, 'вывод ');
      },
      ids: [id],
      selected: id,
      want: { count: 3, first: 'процесс игры запущен — дальше вывод самой игры', last: 'вывод 1', notice: null, head: '3 строк' },
    })),
  ])('$name', async (row) => {
    const o = await openScreens(s, { replies: REPLIES, scene: scene(row.ids, row.selected) });
    try {
      await o.page.waitForSelector('.console-body');
      await row.run(o);
      await expect.poll(async () => (await drawn(o)).last).toBe(row.want.last);
      const d = await drawn(o);
      // The first row of the session's own timed line starts with its clock.
      expect({ ...d, first: d.first?.replace(/^\[\d\d:\d\d:\d\d\] /, '') ?? null, lastInView: undefined }).toEqual({
        ...row.want,
        lastInView: undefined,
      });
      expect(d.lastInView).toBe(true);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});

// At the cap only the rows near the view are in the page; the others are
// gaps as tall as their rows, so every drawn line is still reached by moving.
describe('the console at its cap, drawn near the view', () => {
  /** The rows in the page and the lines of those wholly in view, in order. */
  function inView(o: Opened) {
    return o.page.evaluate(() => {
      const body = document.querySelector('.console-body')!;
      const r = body.getBoundingClientRect();
      const rows = [...body.querySelectorAll('.console-line')];
      const shown = rows.filter((row) => {
        const b = row.getBoundingClientRect();
        return b.top >= r.top && b.bottom <= r.bottom;
      });
      const notice = body.querySelector('.console-notice')!.getBoundingClientRect();
      return {
        inPage: rows.length,
        shown: shown.map((row) => row.textContent ?? ''),
        noticeInView: notice.top >= r.top && notice.bottom <= r.bottom,
      };
    });
  }

  function moveTo(o: Opened, where: 'top' | 'middle'): Promise<unknown> {
    return inPage(
      o.page,
      `const body = document.querySelector('.console-body');
       body.scrollTop = ${where === 'top' ? '0' : 'Math.round((body.scrollHeight - body.clientHeight) / 2)'};
       body.dispatchEvent(new Event('scroll'));
       await new Promise((r) => requestAnimationFrame(r));`,
    );
  }

  it('holds at most 250 rows in the page; the top shows the notice and the first drawn line, the middle a run of lines', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: scene(['alpha'], 'alpha'), size: { width: 1180, height: 760 } });
    try {
      await o.page.waitForSelector('.console-body');
      await emitLines(o, 'alpha', 52_000, 'строка ');
      await expect.poll(async () => (await drawn(o)).last).toBe('строка 51999');
      const end = await inView(o);
      expect(end.inPage).toBeLessThanOrEqual(250);
      expect(end.shown.at(-1)).toBe('строка 51999');

      await moveTo(o, 'top');
      const top = await inView(o);
      expect(top.noticeInView).toBe(true);
      expect(top.shown[0]).toBe('строка 50000');
      expect(top.inPage).toBeLessThanOrEqual(250);

      await moveTo(o, 'middle');
      const middle = await inView(o);
      const numbers = middle.shown.map((t) => Number(t.slice('строка '.length)));
      expect(numbers.length).toBeGreaterThan(5);
      expect(numbers).toEqual(numbers.map((_, i) => numbers[0] + i));
      expect(numbers[0]).toBeGreaterThan(50_600);
      expect(numbers.at(-1)).toBeLessThan(51_400);
      expect(middle.inPage).toBeLessThanOrEqual(250);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});

describe('the launch head with a long client name', () => {
  it.each([{ name: 'Сборка с очень длинным названием, которое не помещается в заголовок экрана запуска ни при какой ширине окна' }])(
    'stays on one line and ends in an ellipsis',
    async ({ name }) => {
      const o = await openScreens(s, { replies: REPLIES, scene: scene(['alpha'], 'alpha', { alpha: name }) });
      try {
        await o.page.waitForSelector('.launch-screen .screen-title');
        const g = await o.page.evaluate(() => {
          const title = document.querySelector('.launch-screen .screen-title') as HTMLElement;
          const tools = document.querySelector('.launch-screen .head-tools')!.getBoundingClientRect();
          const r = title.getBoundingClientRect();
          const style = getComputedStyle(title);
          return {
            height: r.height,
            lineHeight: parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.3,
            right: r.right,
            toolsLeft: tools.left,
            cut: title.scrollWidth > title.clientWidth,
            overflow: style.textOverflow,
          };
        });
        expect(g.height).toBeLessThan(40);
        expect(g.right).toBeLessThanOrEqual(g.toolsLeft);
        expect(g.cut).toBe(true);
        expect(g.overflow).toBe('ellipsis');
        await shot(o.page, 'launch-long-name');
        expect(o.problems).toEqual([]);
      } finally {
        await o.close();
      }
    },
  );
});
