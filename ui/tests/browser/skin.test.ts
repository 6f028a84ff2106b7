// The skin images in real Chromium: the default texture, heads cut from it,
// and the 3D render through the lazily loaded viewer (WebGL in software).
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startChromium, type Chromium } from './chromium';
import type { Served } from './serve';
import { serveFixture } from './site';

let site: Served;
let chrome: Chromium;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  site = await serveFixture('skin.html');
  chrome = await startChromium();
  const browser: Browser = chrome.browser;
  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(`${site.base}/skin.html`);
  await page.waitForFunction(() => 'skin' in window);
});

afterAll(async () => {
  await context?.close();
  await chrome?.close();
  await site?.close();
});

type Rgba = [number, number, number, number];

// Decodes a data URL in the page and reads pixels from it.
async function pixels(url: string, points: [number, number][]): Promise<{ w: number; h: number; px: Rgba[] }> {
  return page.evaluate(
    async ([src, pts]) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d')!;
      g.drawImage(img, 0, 0);
      const px = pts.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data) as Rgba);
      return { w: img.width, h: img.height, px };
    },
    [url, points] as const,
  );
}

const hex = (c: Rgba) =>
  `#${c
    .slice(0, 3)
    .map((v) => v.toString(16).padStart(2, '0'))
    .join('')}`;

interface SkinApi {
  defaultSkin(): string;
  skinHead(url: string, size?: number): Promise<string>;
  renderSkin(t: { skin: string | null; cape: string | null; model: string | null }, w: number, h: number): Promise<string>;
}

describe('skin images in Chromium', () => {
  it('defaultSkin is 64 x 64 with the drawn colours and a transparent background', async () => {
    const url = await page.evaluate(() => (window as unknown as { skin: SkinApi }).skin.defaultSkin());
    expect(url.startsWith('data:image/png;base64,')).toBe(true);
    const { w, h, px } = await pixels(url, [
      [10, 12],
      [11, 12],
      [18, 12],
      [4, 28],
      [60, 4],
      [12, 14],
      [44, 26],
    ]);
    expect([w, h]).toEqual([64, 64]);
    expect(px.slice(0, 4).map(hex)).toEqual(['#2b2b33', '#8fa9c8', '#8fa9c8', '#22262f']);
    expect(px[4][3]).toBe(0);
    expect(hex(px[5])).toBe('#b38d6c');
    expect(hex(px[6])).toBe('#c8a17e');
  });

  it('the 64 px head of the default texture shows the face pixels unsmoothed', async () => {
    const head = await page.evaluate(async () => {
      const api = (window as unknown as { skin: SkinApi }).skin;
      return api.skinHead(api.defaultSkin(), 64);
    });
    // Texture (10, 12) is face pixel (2, 4): 8 px per texel, so (20, 36) lies inside it.
    const { w, h, px } = await pixels(head, [
      [20, 36],
      [16, 32],
      [23, 39],
      [24, 32],
      [0, 0],
    ]);
    expect([w, h]).toEqual([64, 64]);
    expect(hex(px[0])).toBe('#2b2b33');
    expect(hex(px[1])).toBe('#2b2b33');
    expect(hex(px[2])).toBe('#2b2b33');
    // (24, 32) is texel (11, 12), the eye's light pixel: no blending across the edge.
    expect(hex(px[3])).toBe('#8fa9c8');
    expect(hex(px[4])).toBe('#c8a17e');
  });

  it('a 72 px head, and an image that does not load, fail as "skin image"', async () => {
    const result = await page.evaluate(async () => {
      const api = (window as unknown as { skin: SkinApi }).skin;
      const head = await api.skinHead(api.defaultSkin(), 72);
      const bad = await api.skinHead('data:image/png;base64,AAAA').then(
        () => 'loaded',
        (e: Error) => e.message,
      );
      return { head, bad };
    });
    expect((await pixels(result.head, [[0, 0]])).w).toBe(72);
    expect(result.bad).toBe('skin image');
  });

  it('renderSkin gives a 352 x 448 PNG with transparent corners and a drawn middle', async () => {
    const url = await page.evaluate(async () => {
      const api = (window as unknown as { skin: SkinApi }).skin;
      return api.renderSkin({ skin: api.defaultSkin(), cape: null, model: 'classic' }, 176, 224);
    });
    const { w, h, px } = await pixels(url, [
      [0, 0],
      [351, 0],
      [0, 447],
      [351, 447],
      [176, 224],
    ]);
    expect([w, h]).toEqual([352, 448]);
    for (const corner of px.slice(0, 4)) expect(corner[3]).toBe(0);
    expect(px[4][3]).toBeGreaterThan(0);
  });

  it('renderSkin without a skin fails with "нет скина"; a cape that does not load is left out', async () => {
    const result = await page.evaluate(async () => {
      const api = (window as unknown as { skin: SkinApi }).skin;
      const none = await api.renderSkin({ skin: null, cape: null, model: null }, 10, 10).then(
        () => 'drawn',
        (e: Error) => e.message,
      );
      const withBadCape = await api.renderSkin({ skin: api.defaultSkin(), cape: 'data:image/png;base64,AAAA', model: null }, 176, 224);
      return { none, withBadCape };
    });
    expect(result.none).toBe('нет скина');
    expect((await pixels(result.withBadCape, [[176, 224]])).px[0][3]).toBeGreaterThan(0);
  });
});
