// The launch console's wheel and keyboard in the real program. WebKitGTK
// keeps a scroll box's offset in whole pixels, so a touchpad's fine wheel
// steps (fractions of a pixel) once moved nothing going down and a whole
// pixel each going up; and the body was no Tab stop, so a keyboard player
// could not reach older lines.

import { describe, expect, it } from 'vitest';
import { clickText, openForFile, reloadSignedIn, signIn, until } from './harness';
import { Keys, type Session } from './webdriver';

let s: Session;
openForFile((opened) => ({ s } = opened));

interface Place {
  top: number;
  max: number;
  page: number;
  focused: boolean;
  ring: boolean;
}

/** The console body's offset, its largest offset and its height; whether it has the focus and shows a ring for it. */
function place(): Promise<Place> {
  return s.run<Place>(`
    const body = document.querySelector('.console-body');
    const style = getComputedStyle(body);
    const ring = (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
    return { top: body.scrollTop, max: body.scrollHeight - body.clientHeight, page: body.clientHeight,
      focused: document.activeElement === body, ring };`);
}

/** Puts the body at `top` as the page's own code would see it moved. */
function moveTo(top: number): Promise<unknown> {
  return s.run(
    `const body = document.querySelector('.console-body');
     body.scrollTop = args[0];
     body.dispatchEvent(new Event('scroll'));
     return null;`,
    top,
  );
}

describe('the launch console in the real program', () => {
  it('opens with 3,000 lines of the demo client', async () => {
    expect(await s.run(`return window.__ORVALIS__.invoke('boot_finish');`)).toBeNull();
    expect(await signIn(s)).toBe('confirmed');
    await reloadSignedIn(s);
    await clickText(s, '.side-item', 'Клиенты');
    await s.click(await until('the demo card', () => s.findAll('.client-card[data-id="demo"]').then((l) => l[0])));
    await until('demo selected', () => s.findAll('.client-card.selected[data-id="demo"]').then((l) => l.length === 1));
    await clickText(s, '.side-item', 'Настройки');
    await s.click(await s.find('button[role="switch"][aria-label="Режим отладки"]'));
    await until('the debug mode on', () => s.findAll('button[role="switch"][aria-label="Режим отладки"][aria-checked="true"]').then((l) => l.length === 1));
    await clickText(s, 'button', 'Открыть консоль');
    await until('the launch console', () => s.findAll('.console-body').then((l) => l.length === 1));
    await s.run(`
      const lines = [];
      for (let i = 0; i < 3000; i++) lines.push([false, 'line ' + i]);
      window.__ORVALIS_EVENT__('launcher://mc-stdout', JSON.stringify({ clientId: 'demo', lines }));
      return null;`);
    await until('3,000 rows drawn', () =>
      s
        .run<string | null>(`return document.querySelector('.console-rows').lastElementChild?.lastElementChild?.textContent ?? null;`)
        .then((t) => t === 'line 2999'),
    );
    expect((await place()).max).toBeGreaterThan(10_000);
  });

  // Fifty wheel events of one size in the middle of the rows: the body moves
  // by their sum (to the pixel), and every event is the body's own.
  it.each([0.4, 0.6, 0.99, -0.4, 2.8, -2.8])('fifty wheel steps of %s px move the body by fifty times as much', async (step) => {
    const from = Math.round((await place()).max / 2);
    await moveTo(from);
    const r = await s.run<{ moved: number; consumed: number }>(
      `const body = document.querySelector('.console-body');
       const before = body.scrollTop;
       const r = body.getBoundingClientRect();
       let consumed = 0;
       for (let i = 0; i < 50; i++) {
         const e = new WheelEvent('wheel', { deltaY: args[0], deltaMode: 0, bubbles: true, cancelable: true,
           clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 });
         body.dispatchEvent(e);
         if (e.defaultPrevented) consumed++;
         await new Promise((done) => requestAnimationFrame(done));
       }
       return { moved: body.scrollTop - before, consumed };`,
      step,
    );
    expect(Math.abs(r.moved - 50 * step)).toBeLessThanOrEqual(1);
    expect(r.consumed).toBe(50);
  });

  it('a wheel step down at the end of the rows is passed on', async () => {
    await moveTo((await place()).max);
    const consumed = await s.run<boolean>(`
      const body = document.querySelector('.console-body');
      const e = new WheelEvent('wheel', { deltaY: 0.6, deltaMode: 0, bubbles: true, cancelable: true });
      body.dispatchEvent(e);
      return e.defaultPrevented;`);
    expect(consumed).toBe(false);
  });

  it('Tab reaches the body, which shows a focus ring and answers the arrows, PageDown, End and Home', async () => {
    await moveTo(0);
    await s.run('document.activeElement?.blur(); return null;');
    let tabs = 0;
    while (!(await place()).focused && tabs < 40) {
      await s.press(Keys.Tab);
      tabs++;
    }
    const at = await place();
    expect(at.focused, `the console body after ${tabs} Tabs`).toBe(true);
    expect(at.ring).toBe(true);
    expect(at.top).toBe(0);

    const moved: Record<string, number> = {};
    for (const [name, key] of [
      ['ArrowDown', Keys.ArrowDown],
      ['PageDown', Keys.PageDown],
      ['ArrowUp', Keys.ArrowUp],
    ] as const) {
      const before = (await place()).top;
      await s.press(key);
      moved[name] = (
        await until(`the body moved by ${name}`, async () => {
          const now = (await place()).top;
          return now !== before ? { by: now - before } : null;
        })
      ).by;
    }
    expect(moved.ArrowDown).toBeGreaterThan(0);
    expect(moved.PageDown).toBeGreaterThan(at.page / 2);
    expect(moved.PageDown).toBeLessThanOrEqual(at.page);
    expect(moved.ArrowUp).toBeLessThan(0);

    await s.press(Keys.End);
    await until('the body at its end', async () => {
      const p = await place();
      return p.max - p.top < 1;
    });
    await s.press(Keys.Home);
    await until('the body at its start', async () => (await place()).top === 0);
    expect((await place()).focused).toBe(true);
  });
});
