// The sidebar's mirror chip on the built page in Chromium with the fake
// shell: the selected mirror's name and its ping both show, however the
// ping's digits run (the ping on the label's line); a name too long for
// the chip is cut, the ping never.
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies } from '../signed-in';
import { useDistSite, watchedPage } from './site';

const dist = useDistSite();

const USER = { userId: 'u1', username: 'Steve', uuid: '', permissions: [], profile: { privileges: [] } };

describe('the mirror chip', () => {
  it.each([
    ['Локальный сервер', 3, true],
    ['Локальный сервер', 1234, true],
    ['Россия', 40, true],
    ['Очень длинное название зеркала в другой стране', 87, false],
  ])('"%s" at %i ms: the ping is whole, the name whole: %s', async (name, pingMs, nameWhole) => {
    const region = { id: 'local', name, apiUrl: 'http://127.0.0.1:1/api/v1', dlUrl: 'http://127.0.0.1:1/dl', online: true, pingMs, selected: true };
    const { page, context, problems } = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 } });
    try {
      const replies = signedInReplies(USER, { list_regions: [region], list_profiles: [] });
      await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${JSON.stringify(replies)} };`);
      await page.addInitScript({ path: FAKE_SHELL });
      await page.goto(dist.site.base + '/');
      await page.waitForSelector('.side-mirror-ping');
      await page.evaluate(() => document.fonts.ready);
      const fit = await page.$eval('.side-mirror', (chip) => {
        const whole = (e: Element) => e.scrollWidth <= e.clientWidth + 1;
        const text = chip.querySelector('.side-mirror-text')!.getBoundingClientRect();
        const ping = chip.querySelector('.side-mirror-ping')!.getBoundingClientRect();
        return { name: whole(chip.querySelector('.side-mirror-name')!), ping: ping.width > 0 && ping.right <= text.right + 0.5 };
      });
      expect(fit).toEqual({ name: nameWhole, ping: true });
      expect(await page.locator('.side-mirror-label').innerText()).toBe(`зеркало · ${pingMs} мс`);
      if (nameWhole) expect(await page.locator('.side-mirror-name').innerText()).toBe(name);
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
