// The main window at 200 % display scale in the real program: GDK_SCALE=2 on
// a 1920 x 1080 X screen is a 960 x 540 logical screen, smaller than the
// window's usual size. The frame must fit the window there (it once kept a
// 600 px minimum height, so its bottom was cut and ten Tabs scrolled the whole
// frame up, taking the drag bar and the window buttons off the screen), and
// the window buttons must stay on the screen where a mouse can press them.

import { describe, expect, it } from 'vitest';
import { openForFile, reloadSignedIn, signIn, until } from './harness';
import { Keys, type Session } from './webdriver';

let s: Session;
openForFile((opened) => ({ s } = opened), { screen: '1920x1080x24', env: { GDK_SCALE: '2' } });

interface Layout {
  ratio: number;
  window: { w: number; h: number };
  frame: { top: number; left: number; bottom: number; right: number };
  offsets: number[];
  /** The window buttons, the logo and the mirror chip: where they stand and whether a press at their middle reaches them. */
  parts: { name: string; top: number; bottom: number; left: number; right: number; reached: boolean }[];
}

/** Where the frame and its fixed parts stand in the window, and whether anything scrolled at page level. */
function layout(): Promise<Layout> {
  return s.run<Layout>(`
    const frame = document.querySelector('#app > .frame').getBoundingClientRect();
    // The logo and the drag bar must stay in the window; the buttons must also take a press.
    const parts = [
      ...[...document.querySelectorAll('.win-btns .win-btn')].map((e) => [e.getAttribute('aria-label'), e, true]),
      ['mirror', document.querySelector('.side-mirror'), true],
      ['logo', document.querySelector('.sidebar .logo'), false],
      ['drag bar', document.querySelector('.drag-bar'), false],
    ].filter(([, e]) => e !== null).map(([name, e, pressed]) => {
      const r = e.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { name, top: r.top, bottom: r.bottom, left: r.left, right: r.right, reached: !pressed || (hit !== null && e.contains(hit)) };
    });
    const offsets = [document.scrollingElement, document.body, document.getElementById('app'), document.querySelector('.frame')].map(
      (e) => e.scrollTop + e.scrollLeft,
    );
    return {
      ratio: window.devicePixelRatio,
      window: { w: window.innerWidth, h: window.innerHeight },
      frame: { top: frame.top, left: frame.left, bottom: frame.bottom, right: frame.right },
      offsets,
      parts,
    };`);
}

/** What is wrong with `l`: the frame not filling the window, a page-level scroll, a part off the window or out of reach. */
function faults(l: Layout): string[] {
  const out: string[] = [];
  const { w, h } = l.window;
  if (l.frame.top !== 0 || l.frame.left !== 0 || Math.abs(l.frame.bottom - h) > 0.5 || Math.abs(l.frame.right - w) > 0.5)
    out.push(`the frame at ${JSON.stringify(l.frame)} in a ${w} x ${h} window`);
  if (l.offsets.some((o) => o !== 0)) out.push(`page-level scroll ${l.offsets.join(',')}`);
  for (const p of l.parts) {
    if (p.top < -0.5 || p.left < -0.5 || p.bottom > h + 0.5 || p.right > w + 0.5)
      out.push(`${p.name} at [${Math.round(p.left)}, ${Math.round(p.top)} – ${Math.round(p.right)}, ${Math.round(p.bottom)}]`);
    else if (!p.reached) out.push(`${p.name} covered`);
  }
  return out;
}

describe('the main window at GDK_SCALE=2 on a 1920 x 1080 screen', () => {
  it('fits the window into the 960 x 540 screen and the frame into the window', async () => {
    expect(await s.run(`return window.__ORVALIS__.invoke('boot_finish');`)).toBeNull();
    expect(await signIn(s)).toBe('confirmed');
    await reloadSignedIn(s);
    await until('the catalogue', () => s.findAll('.client-card').then((l) => l.length > 0));
    const screen = await s.run<{ w: number; h: number; x: number; y: number }>(
      'return { w: screen.width, h: screen.height, x: window.screenX, y: window.screenY };',
    );
    expect({ w: screen.w, h: screen.h }).toEqual({ w: 960, h: 540 });
    const l = await layout();
    expect(l.ratio).toBe(2);
    // The whole window on the screen, so its own buttons are too.
    expect(screen.x).toBeGreaterThanOrEqual(0);
    expect(screen.y).toBeGreaterThanOrEqual(0);
    expect(screen.x + l.window.w).toBeLessThanOrEqual(960);
    expect(screen.y + l.window.h).toBeLessThanOrEqual(540);
    expect(l.parts.map((p) => p.name)).toEqual(expect.arrayContaining(['Свернуть', 'Закрыть', 'mirror', 'logo', 'drag bar']));
    expect(faults(l)).toEqual([]);
  });

  it('keeps the drag bar, the window buttons and the mirror chip in place and in reach through ten Tabs', async () => {
    await s.run('document.activeElement?.blur(); return null;');
    const seen: string[] = [];
    for (let i = 1; i <= 10; i++) {
      await s.press(Keys.Tab);
      for (const f of faults(await layout())) seen.push(`Tab ${i}: ${f}`);
    }
    expect(seen).toEqual([]);
  });
});
