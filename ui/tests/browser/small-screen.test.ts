// The main window on a small screen: the shell fits the window into the
// work area of a 1024 x 600 screen, and the page must then keep every control
// of its routes within the window (the frame's minimum width once cut the
// window buttons off its right edge).

import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { useDistSite, watchedPage } from './site';

const dist = useDistSite();

const REPLIES = signedInReplies(SIGNED_IN_USER, {
  list_profiles: [{ id: 'alpha', name: 'Альфа', chain: ['minecraft', 'forge'], minecraftVersion: '1.20.1' }],
});

describe('the main window at 1024 x 600', () => {
  it('keeps the frame, the window buttons and every control of the clients and settings routes inside the window', async () => {
    const o = await watchedPage(dist.chrome, { viewport: { width: 1024, height: 600 } });
    try {
      await o.page.addInitScript(`window.fakeShell = { label: 'main', replies: ${JSON.stringify(REPLIES)} };`);
      await o.page.addInitScript({ path: FAKE_SHELL });
      await o.page.goto(dist.site.base + '/');
      await o.page.waitForSelector('#app > .frame');
      const outside = () =>
        o.page.evaluate(() =>
          [...document.querySelectorAll('button, input, select, a[href]')]
            .map((e) => ({ e, box: e.getBoundingClientRect() }))
            .filter(({ box }) => box.width > 0 && box.height > 0)
            .filter(({ box }) => box.left < 0 || box.right > window.innerWidth + 0.5)
            .map(({ e, box }) => `${e.getAttribute('title') ?? e.textContent?.trim()} [${Math.round(box.left)}, ${Math.round(box.right)}]`),
        );
      const frame = (await o.page.locator('.frame').boundingBox())!;
      expect(frame.x + frame.width).toBeLessThanOrEqual(1024);
      for (const title of ['Свернуть', 'Закрыть']) {
        const box = (await o.page.locator('.main-bar').getByTitle(title, { exact: true }).boundingBox())!;
        expect(box.x + box.width, title).toBeLessThanOrEqual(1024);
      }
      await o.page.getByText('Альфа').first().waitFor();
      expect(await outside()).toEqual([]);
      await o.page.getByRole('button', { name: 'Настройки', exact: true }).click();
      const refresh = o.page.getByRole('button', { name: 'Обновить список', exact: true });
      await refresh.waitFor();
      const box = (await refresh.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(1024);
      expect(await outside()).toEqual([]);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});
