// The main window at high display scales and page zoom: a 1920 x 1080 screen
// at 200 % is a 960 x 540 window, at 150 % a 1280 x 720 one. The frame must fit
// the window in both directions (it once kept a 600 px minimum height, cutting
// off the bottom and letting a Tab scroll the whole frame up), and every
// control of every screen must be reachable: a Tab brings it into the window
// while the drag bar and the window buttons stay where they are.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { useDistSite, watchedPage } from './site';

const dist = useDistSite();

const PROFILES = Array.from({ length: 9 }, (_, i) => ({
  id: `c${i}`,
  name: `Клиент ${i}`,
  chain: ['minecraft', 'forge'],
  minecraftVersion: '1.20.1',
  description: 'Описание клиента в две строки, чтобы карточка была обычной высоты',
}));

const SIZES = [
  { name: '200 % of 1920 x 1080', width: 960, height: 540, scale: 2 },
  { name: '150 % of 1920 x 1080', width: 1280, height: 720, scale: 1.5 },
  { name: '200 % of 1600 x 900', width: 800, height: 450, scale: 2 },
];

/** Where the frame, the window buttons and the focused control stand, and whether anything scrolled at page level. */
function layout(page: Page) {
  return page.evaluate(() => {
    const frame = document.querySelector('.frame')!.getBoundingClientRect();
    const buttons = [...document.querySelectorAll('.window-buttons button, .win-btn')].map((b) => b.getBoundingClientRect());
    const el = document.activeElement as HTMLElement | null;
    const focus = el && el !== document.body ? el.getBoundingClientRect() : null;
    const offsets = [document.scrollingElement!, document.body, document.getElementById('app')!, document.querySelector('.frame')!].map(
      (e) => e.scrollTop + e.scrollLeft,
    );
    return {
      frame: { top: frame.top, left: frame.left, bottom: frame.bottom, right: frame.right },
      buttons: buttons.map((b) => ({ top: b.top, bottom: b.bottom, right: b.right })),
      focus: focus && {
        name: el!.getAttribute('aria-label') ?? el!.getAttribute('title') ?? el!.textContent?.trim().slice(0, 30) ?? el!.tagName,
        top: focus.top,
        bottom: focus.bottom,
        left: focus.left,
        right: focus.right,
        height: focus.height,
      },
      offsets,
      w: window.innerWidth,
      h: window.innerHeight,
    };
  });
}

/** Tabs through the whole screen: each focused control shows inside the window, the frame never moves. */
async function tabThrough(page: Page, screen: string, tabs: number): Promise<string[]> {
  const faults: string[] = [];
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  for (let i = 0; i < tabs; i++) {
    await page.keyboard.press('Tab');
    const l = await layout(page);
    const at = `${screen}, Tab ${i + 1}`;
    if (l.frame.top !== 0 || l.frame.left !== 0) faults.push(`${at}: the frame moved to ${l.frame.left}, ${l.frame.top}`);
    if (l.offsets.some((o) => o !== 0)) faults.push(`${at}: page-level scroll ${l.offsets.join(',')}`);
    if (l.buttons.length === 0 || l.buttons.some((b) => b.top < 0 || b.right > l.w + 0.5)) faults.push(`${at}: window buttons off the window`);
    const f = l.focus;
    if (f && f.height > 0 && (f.top < -0.5 || f.bottom > l.h + 0.5 || f.left < -0.5 || f.right > l.w + 0.5))
      faults.push(`${at}: «${f.name}» at [${Math.round(f.left)}, ${Math.round(f.top)} – ${Math.round(f.right)}, ${Math.round(f.bottom)}]`);
  }
  return faults;
}

async function open(size: (typeof SIZES)[number], replies: Record<string, unknown>) {
  const o = await watchedPage(dist.chrome, { viewport: { width: size.width, height: size.height }, deviceScaleFactor: size.scale });
  await o.page.addInitScript(`window.fakeShell = { label: 'main', replies: ${JSON.stringify(replies)} };`);
  await o.page.addInitScript({ path: FAKE_SHELL });
  await o.page.goto(dist.site.base + '/');
  await o.page.waitForSelector('#app > .frame');
  await o.page.evaluate(() => document.fonts.ready);
  return o;
}

describe.each(SIZES)('the main window at $name ($width x $height)', (size) => {
  it('fits the frame into the window and keeps every control of the sign-in screen reachable', async () => {
    const o = await open(size, signedInReplies(null));
    try {
      await o.page.locator('.auth-screen input').first().waitFor();
      const l = await layout(o.page);
      expect(l.frame).toEqual({ top: 0, left: 0, bottom: size.height, right: size.width });
      expect(await tabThrough(o.page, 'sign-in', 14)).toEqual([]);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('fits the frame into the window and keeps every control of the clients, profile and settings screens reachable', async () => {
    const replies = signedInReplies(SIGNED_IN_USER, {
      list_profiles: PROFILES,
      get_launcher_settings: { ...(signedInReplies().get_launcher_settings as object), debugMode: true },
    });
    const o = await open(size, replies);
    try {
      await o.page.getByText('Клиент 8').first().waitFor();
      const l = await layout(o.page);
      expect(l.frame).toEqual({ top: 0, left: 0, bottom: size.height, right: size.width });
      expect(await tabThrough(o.page, 'clients', 40)).toEqual([]);
      await o.page.getByRole('button', { name: 'Профиль', exact: true }).click();
      expect(await tabThrough(o.page, 'profile', 20)).toEqual([]);
      await o.page.getByRole('button', { name: 'Настройки', exact: true }).click();
      await o.page.getByRole('button', { name: 'Обновить список', exact: true }).waitFor();
      expect(await tabThrough(o.page, 'settings', 30)).toEqual([]);
      expect(await layout(o.page).then((x) => x.frame.bottom)).toBe(size.height);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});
