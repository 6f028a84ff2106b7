// The stylesheet in Chromium: tokens, fonts, frames, element kinds and motion,
// on the built page and on a fixture page that shows every kind (served by
// these tests only, never part of ui/dist).

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { DIST_DIR, FAKE_SHELL, UI_DIR, requireDist, shotsDir, startChromium, type Chromium } from './chromium';
import { serve, type Served } from './serve';

let chrome: Chromium;
let site: Served;

beforeAll(async () => {
  requireDist();
  // The whole stylesheet, which the main and updater views bring with their chunks (the page links only the boot window's share).
  const css = readdirSync(join(DIST_DIR, 'assets')).find((f) => f.endsWith('.css') && !/^(index|MainView|UpdaterView)-/.test(f))!;
  const fixtures = join(UI_DIR, 'tests', 'fixtures');
  site = await serve(DIST_DIR, {
    '/__fixture/style.html': readFileSync(join(fixtures, 'style.html'), 'utf8').replace('{{CSS}}', `/assets/${css}`),
    '/__fixture/style-fixture.css': readFileSync(join(fixtures, 'style-fixture.css')),
  });
  chrome = await startChromium();
});

afterAll(async () => {
  await chrome?.close();
  await site?.close();
});

async function openPage(path: string, size: { width: number; height: number }, label?: string) {
  const context: BrowserContext = await chrome.browser.newContext({ viewport: size });
  const page: Page = await context.newPage();
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  if (label) {
    await page.addInitScript(`window.fakeShell = { label: ${JSON.stringify(label)} };`);
    await page.addInitScript({ path: FAKE_SHELL });
  }
  await page.goto(site.base + path);
  // A window's page mounts after its start-up calls have been answered:
  // wait for its frame rather than reading the page as it loads.
  if (label) await page.waitForSelector(label === 'main' ? '.frame' : `.${label}`);
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}

// Pixels of a PNG, decoded by the page's own canvas. A point is [x, y] in
// pixels, or in fractions of the size when below 1 (then rounded down); a
// negative pixel counts from the right or bottom edge.
type Rgba = [number, number, number, number];
interface Shot {
  width: number;
  height: number;
  at: Rgba[];
}

async function sample(page: Page, png: Buffer, points: [number, number][]): Promise<Shot> {
  return page.evaluate(
    async ([b64, pts]) => {
      // The policy lets images, not fetches, come from data: addresses.
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d')!;
      g.drawImage(img, 0, 0);
      const coord = (v: number, size: number) => (v < 0 ? size + v : v > 0 && v < 1 ? Math.floor(size * v) : v);
      const at = pts.map(([x, y]) => Array.from(g.getImageData(coord(x, img.width), coord(y, img.height), 1, 1).data));
      return { width: img.width, height: img.height, at: at as [number, number, number, number][] };
    },
    [png.toString('base64'), points] as const,
  );
}

// Every token with the value its part gives it.
const TOKENS: [string, string][] = [
  ['--bg-window', '#161618'],
  ['--bg-panel', '#1f1f22'],
  ['--bg-card', '#2b2b2f'],
  ['--bg-muted', '#3b3b40'],
  ['--bg-cancel', '#2c2c2f'],
  ['--bg-exit', '#3a3a3e'],
  ['--text', '#ffffff'],
  ['--text-status', 'rgba(255, 255, 255, .8)'],
  ['--text-secondary', 'rgba(255, 255, 255, .5)'],
  ['--text-tertiary', 'rgba(255, 255, 255, .3)'],
  ['--border-soft', 'rgba(255, 255, 255, .05)'],
  ['--border', 'rgba(255, 255, 255, .08)'],
  ['--border-strong', 'rgba(255, 255, 255, .12)'],
  ['--glass', 'rgba(255, 255, 255, .05)'],
  ['--glass-border', 'rgba(255, 255, 255, .08)'],
  ['--overlay', 'rgba(22, 22, 24, .82)'],
  ['--gold', '#FF9F1A'],
  ['--gold-hover', '#FFB547'],
  ['--gold-text', '#FFCF8A'],
  ['--gold-fill-hover', '#FFAD33'],
  ['--orange', '#F07818'],
  ['--green', '#a2be06'],
  ['--yellow', '#ead305'],
  ['--danger', '#d9534f'],
  ['--danger-bright', '#ff5a4d'],
  ['--danger-text', '#ff9a91'],
  ['--gold-bg-08', 'rgba(255, 159, 26, .08)'],
  ['--gold-bg-10', 'rgba(255, 159, 26, .10)'],
  ['--gold-bg-14', 'rgba(255, 159, 26, .14)'],
  ['--gold-bg-16', 'rgba(255, 159, 26, .16)'],
  ['--gold-bg-24', 'rgba(255, 159, 26, .24)'],
  ['--gold-border-24', 'rgba(255, 159, 26, .24)'],
  ['--gold-border-30', 'rgba(255, 159, 26, .30)'],
  ['--gold-border-35', 'rgba(255, 159, 26, .35)'],
  ['--gold-border-55', 'rgba(255, 159, 26, .55)'],
  ['--green-bg', 'rgba(162, 190, 6, .12)'],
  ['--green-border', 'rgba(162, 190, 6, .3)'],
  ['--yellow-bg', 'rgba(234, 211, 5, .10)'],
  ['--yellow-border', 'rgba(234, 211, 5, .30)'],
  ['--danger-bg-10', 'rgba(255, 90, 77, .10)'],
  ['--danger-bg-14', 'rgba(255, 90, 77, .14)'],
  ['--danger-bg-16', 'rgba(255, 90, 77, .16)'],
  ['--danger-border-30', 'rgba(255, 90, 77, .30)'],
  ['--danger-border-40', 'rgba(255, 90, 77, .40)'],
  ['--danger-border-55', 'rgba(255, 90, 77, .55)'],
];

const OTHER_TOKENS: [string, string, string][] = [
  ['--font-sans', 'font-family', '"Geist", "Geist Sans", "Segoe UI", system-ui, sans-serif'],
  ['--font-mono', 'font-family', '"Geist Mono", ui-monospace, Consolas, monospace'],
  ['--shadow-window', 'box-shadow', '0 30px 80px rgba(0, 0, 0, .5), inset 0 0 0 1px rgba(255, 255, 255, .03)'],
  ['--shadow-modal', 'box-shadow', '0 32px 80px rgba(0, 0, 0, .6)'],
  ['--shadow-toast', 'box-shadow', '0 18px 44px rgba(0, 0, 0, .5)'],
  ['--shadow-selected-card', 'box-shadow', '0 0 0 3px rgba(255, 159, 26, .14), 0 18px 40px rgba(0, 0, 0, .35)'],
  ['--shadow-gold-button', 'box-shadow', '0 10px 26px rgba(255, 159, 26, .22)'],
  ['--glow-progress', 'box-shadow', '0 0 20px rgba(255, 159, 26, .35)'],
];

function rgba(text: string): number[] {
  const m = /rgba?\(([^)]*)\)/.exec(text);
  if (!m) throw new Error(`not a colour: ${text}`);
  const parts = m[1]
    .split(/[\s,/]+/)
    .filter(Boolean)
    .map(Number);
  return parts.length === 3 ? [...parts, 1] : parts;
}

describe('theme tokens and fonts', () => {
  it('every token resolves to its value', async () => {
    const { page, context } = await openPage('/', { width: 1180, height: 700 }, 'main');
    try {
      const got = await page.evaluate(
        ([colours, others]) => {
          const probe = (prop: string, value: string) => {
            const el = document.createElement('div');
            el.style.setProperty(prop, value);
            document.body.append(el);
            const v = getComputedStyle(el).getPropertyValue(prop);
            el.remove();
            return v;
          };
          return {
            colours: colours.map(([t, v]) => [t, probe('color', `var(${t})`), probe('color', v)]),
            others: others.map(([t, prop, v]) => [t, probe(prop, `var(${t})`), probe(prop, v)]),
          };
        },
        [TOKENS, OTHER_TOKENS] as const,
      );
      for (const [token, viaVar, literal] of got.colours) {
        const a = rgba(viaVar);
        const b = rgba(literal);
        expect(a.slice(0, 3), token).toEqual(b.slice(0, 3));
        // Eight-digit hex holds alpha in 1/255 steps.
        expect(Math.abs(a[3] - b[3]), token).toBeLessThanOrEqual(1 / 255 + 1e-9);
      }
      for (const [token, viaVar, literal] of got.others) expect(viaVar, token).toBe(literal);
      expect(got.colours.find(([t]) => t === '--overlay')![1]).toBe('rgba(22, 22, 24, 0.82)');
    } finally {
      await context.close();
    }
  });

  it('both variable fonts load from /fonts/ with weights 100 to 900 and swap', async () => {
    const { page, context } = await openPage('/__fixture/style.html', { width: 1180, height: 700 });
    try {
      const fonts = await page.evaluate(async () => {
        await Promise.all([document.fonts.load('16px Geist'), document.fonts.load('16px "Geist Mono"')]);
        return [...document.fonts].map((f) => ({ family: f.family, weight: f.weight, status: f.status, display: f.display }));
      });
      expect(fonts).toEqual(
        expect.arrayContaining([
          { family: 'Geist', weight: '100 900', status: 'loaded', display: 'swap' },
          { family: 'Geist Mono', weight: '100 900', status: 'loaded', display: 'swap' },
        ]),
      );
      const loaded = await page.evaluate(() =>
        performance
          .getEntriesByType('resource')
          .map((e) => new URL(e.name).pathname)
          .filter((p) => p.startsWith('/fonts/')),
      );
      expect(loaded.sort()).toEqual(['/fonts/Geist-Variable.woff2', '/fonts/GeistMono-Variable.woff2']);
      const faces = await page.evaluate(() => ({
        body: getComputedStyle(document.body).fontFamily,
        mono: getComputedStyle(document.querySelector('.ping.mono')!).fontFamily,
      }));
      expect(faces.body.startsWith('Geist,')).toBe(true);
      expect(faces.mono.startsWith('"Geist Mono"')).toBe(true);
    } finally {
      await context.close();
    }
  });
});

describe('window frames', () => {
  it.each([
    ['main', 'frame', { width: 1180, height: 700 }],
    ['boot', 'boot', { width: 460, height: 372 }],
    ['updater', 'updater', { width: 520, height: 340 }],
  ] as const)('%s: rounded corners on a transparent page, the window colour inside the edge', async (label, cls, size) => {
    const { page, context, errors } = await openPage('/', size, label);
    try {
      const css = await page.$eval(`.${cls}`, (el) => {
        const s = getComputedStyle(el);
        return { radius: s.borderTopLeftRadius, border: s.borderTopWidth, shadow: s.boxShadow, w: el.clientWidth };
      });
      expect(css.radius).toBe('8px');
      expect(css.border).toBe('1px');
      expect(css.shadow).not.toBe('none');
      const shot = await page.screenshot({ omitBackground: true, path: join(shotsDir(), `frame-${label}.png`) });
      const p = await sample(page, shot, [
        [0, 0],
        [-1, 0],
        [0, -1],
        [-1, -1],
        [4, 0.5],
      ]);
      expect([p.width, p.height]).toEqual([size.width, size.height]);
      for (const [i, [r, g, b, a]] of p.at.slice(0, 4).entries()) {
        // At most the dark shadow shows in a corner.
        expect(a, `corner ${i}`).toBeLessThan(160);
        expect(Math.max(r, g, b), `corner ${i}`).toBeLessThan(40);
      }
      expect(p.at[4]).toEqual([0x16, 0x16, 0x18, 255]);
      expect(errors).toEqual([]);
    } finally {
      await context.close();
    }
  });

  it('maximising the main window squares its corners and drops border and shadow', async () => {
    const { page, context } = await openPage('/', { width: 1180, height: 700 }, 'main');
    try {
      const before = await page.$eval('.frame', (el) => {
        const s = getComputedStyle(el);
        return [s.transitionProperty, s.transitionDuration, s.transitionTimingFunction];
      });
      expect(before).toEqual(['border-radius', '0.15s', 'ease']);
      const box = (await page.locator('.drag-bar').boundingBox())!;
      await page.mouse.dblclick(box.x + box.width - 4, box.y + 10);
      await page.waitForSelector('.frame.maximized');
      await page.waitForTimeout(300);
      const css = await page.$eval('.frame', (el) => {
        const s = getComputedStyle(el);
        return { radius: s.borderTopLeftRadius, border: s.borderTopColor, shadow: s.boxShadow, transition: s.transitionDuration };
      });
      expect(css).toEqual({ radius: '0px', border: 'rgba(0, 0, 0, 0)', shadow: 'none', transition: '0.15s' });
      const shot = await page.screenshot({ omitBackground: true, path: join(shotsDir(), 'frame-main-maximized.png') });
      const p = await sample(page, shot, [
        [0, 0],
        [-1, -1],
      ]);
      expect(p.at.map((px) => px[3])).toEqual([255, 255]);
      // A second double press restores the rounded frame.
      await page.mouse.dblclick(box.x + box.width - 4, box.y + 10);
      await page.waitForSelector('.frame:not(.maximized)');
    } finally {
      await context.close();
    }
  });
});

describe('element kinds on the fixture page', () => {
  let page: Page;
  let context: BrowserContext;
  beforeAll(async () => {
    ({ page, context } = await openPage('/__fixture/style.html', { width: 1280, height: 1200 }));
    await page.screenshot({ path: join(shotsDir(), 'style-fixture.png') });
  });
  afterAll(async () => {
    await context?.close();
  });

  const style = (sel: string, props: string[]) =>
    page.$eval(sel, (el, ps) => Object.fromEntries(ps.map((p) => [p, getComputedStyle(el).getPropertyValue(p)])), props);

  it('a disabled gold button is at half opacity with the not-allowed cursor', async () => {
    expect(await style('#gold-off', ['opacity', 'cursor', 'background-color'])).toEqual({
      opacity: '0.5',
      cursor: 'not-allowed',
      'background-color': 'rgb(255, 159, 26)',
    });
    expect(await style('#gold', ['opacity', 'color', 'font-weight'])).toEqual({
      opacity: '1',
      color: 'rgb(22, 22, 24)',
      'font-weight': '700',
    });
  });

  it('hovers change at once', async () => {
    await page.hover('#gold');
    expect(await style('#gold', ['background-color', 'transition-duration'])).toEqual({
      'background-color': 'rgb(255, 173, 51)',
      'transition-duration': '0s',
    });
    await page.mouse.move(0, 0);
  });

  it('an on chip is filled gold with a dark counter; a dashed one on is the same chip', async () => {
    const on = await style('#chip-on', ['background-color', 'border-top-color', 'border-top-style', 'color', 'font-weight']);
    expect(on).toEqual({
      'background-color': 'rgb(255, 159, 26)',
      'border-top-color': 'rgb(255, 159, 26)',
      'border-top-style': 'solid',
      color: 'rgb(22, 22, 24)',
      'font-weight': '700',
    });
    expect(await style('#chip-dashed-on', Object.keys(on))).toEqual(on);
    expect(await style('#chip-on .chip-n', ['color'])).toEqual({ color: 'rgba(22, 22, 24, 0.6)' });
  });

  it('the toggle is 46 x 26; an unknown tag style is the plain tag', async () => {
    expect(await page.$eval('#toggle', (el) => [el.getBoundingClientRect().width, el.getBoundingClientRect().height])).toEqual([46, 26]);
    const props = ['background-color', 'color', 'font-size', 'padding'];
    expect(await style('#tag-unknown', props)).toEqual(await style('#tag-plain', props));
  });

  it('a slider is gold up to --fill: none at its minimum, all at its maximum, none without --fill', async () => {
    const gold = async (id: string) => {
      // The track away from both ends, where the knob may sit.
      const p = await sample(
        page,
        await page.locator(id).screenshot(),
        [0.2, 0.3, 0.5, 0.7, 0.8].map((f) => [f, 0.5]),
      );
      return p.at.map(([r, g, b]) => r > 200 && g > 120 && g < 190 && b < 80);
    };
    expect(await gold('#slider-min')).toEqual([false, false, false, false, false]);
    expect(await gold('#slider-max')).toEqual([true, true, true, true, true]);
    expect(await gold('#slider-mid')).toEqual([true, true, false, false, false]);
    expect(await gold('#slider-none')).toEqual([false, false, false, false, false]);
  });

  it('a focused text field shows a gold border and no outline', async () => {
    await page.focus('.field input');
    expect(await style('.field input', ['border-top-color', 'outline-style'])).toEqual({
      'border-top-color': 'rgb(255, 159, 26)',
      'outline-style': 'none',
    });
  });

  it('links are gold without underline', async () => {
    expect(await style('a', ['color', 'text-decoration-line'])).toEqual({
      color: 'rgb(255, 159, 26)',
      'text-decoration-line': 'none',
    });
  });

  it('text is selectable only in fields, the console and .selectable', async () => {
    const sel = await page.evaluate(() => ['body', '.field input', '.chip'].map((s) => getComputedStyle(document.querySelector(s)!).userSelect));
    expect(sel).toEqual(['none', 'text', 'none']);
  });

  it('every element has the thin scroll bar with a white 16 % thumb on a transparent track', async () => {
    const bars = await page.evaluate(() =>
      ['body', '.fixture-content', '.chip'].map((s) => {
        const el = document.querySelector(s)!;
        const st = getComputedStyle(el);
        return [st.scrollbarWidth, st.scrollbarColor];
      }),
    );
    for (const [width, colour] of bars) {
      expect(width).toBe('thin');
      expect(colour).toBe('rgba(255, 255, 255, 0.16) rgba(0, 0, 0, 0)');
    }
  });

  it('spinners, pulses and the tag effects run', async () => {
    const running = await page.evaluate(() =>
      ['#spinner', '#spin-icon', '.dot.busy.pulse', '.card.skeleton', '.bar.indeterminate .bar-fill'].map(
        (s) => document.querySelector(s)!.getAnimations().length,
      ),
    );
    expect(running).toEqual([1, 1, 1, 1, 1]);
    const tags = await page.evaluate(() => [
      document.querySelector('#tag-shine')!.getAnimations({ subtree: true }).length,
      document.querySelector('.tag.particles')!.getAnimations({ subtree: true }).length,
    ]);
    expect(tags).toEqual([1, 3]);
  });
});

describe('reduced motion', () => {
  it('stops the spin icons at 60 % and the tag effects, not the spinner rings', async () => {
    const { page, context } = await openPage('/__fixture/style.html', { width: 1280, height: 1200 });
    try {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const state = await page.evaluate(() => ({
        spinIcon: document.querySelector('#spin-icon')!.getAnimations().length,
        spinOpacity: getComputedStyle(document.querySelector('#spin-icon')!).opacity,
        ring: document
          .querySelector('#spinner')!
          .getAnimations()
          .map((a) => a.playState),
        pulse: document.querySelector('.dot.busy.pulse')!.getAnimations().length,
        shine: document.querySelector('#tag-shine')!.getAnimations({ subtree: true }).length,
        sparks: document.querySelector('.tag.particles')!.getAnimations({ subtree: true }).length,
        sparkShown: getComputedStyle(document.querySelector('.spark')!).display,
      }));
      expect(state).toEqual({
        spinIcon: 0,
        spinOpacity: '0.6',
        ring: ['running'],
        pulse: 1,
        shine: 0,
        sparks: 0,
        sparkShown: 'none',
      });
      await page.screenshot({ path: join(shotsDir(), 'style-fixture-reduced-motion.png') });
    } finally {
      await context.close();
    }
  });
});
