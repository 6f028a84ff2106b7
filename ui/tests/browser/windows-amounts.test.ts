// The boot and updater windows on the built page in Chromium with what a real
// server may send: error texts of 1,600 characters, region lists with
// repeated ids and rows of the wrong shape, a slow region choice, a long
// version. The checks are on what is drawn inside the window and what a
// press reaches.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { argsOf, HOLD_REPLIES, type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

const SIZES = { boot: { width: 460, height: 372 }, updater: { width: 520, height: 340 } };

// `replies` is the text of an object literal; `window.hold(name)` makes a reply
// that waits until `window.release(name, value)`.
async function open(label: 'boot' | 'updater', replies: string): Promise<Opened> {
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: SIZES[label] });
  await page.addInitScript(`${HOLD_REPLIES}
    window.fakeShell = { label: ${JSON.stringify(label)}, replies: ${replies} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(dist.site.base + '/');
  await page.waitForSelector(`.${label}`);
  return { page, context, problems };
}

/** For each named button: whether it lies inside the window and a press in its middle reaches it. */
function reach(page: Page, names: string[]) {
  return page.evaluate((names) => {
    const win = document.querySelector('#app > *')!.getBoundingClientRect();
    return names.map((name) => {
      const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === name);
      if (!button) return { name, found: false, inside: false, hit: false };
      const r = button.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { name, found: true, inside: r.top >= win.top && r.bottom <= win.bottom, hit: hit !== null && button.contains(hit) };
    });
  }, names);
}

const region = (id: string, name: string, online: boolean, selected = false) => ({ id, name, apiUrl: '', dlUrl: '', online, pingMs: 40, selected });
const BASE = `app_version: '0.3.1', check_launcher_update: { current: '0.3.1', latest: '0.3.1', decision: { kind: 'upToDate' } },
  get_config: {}, get_me: null, boot_finish: null, app_exit: null, open_updater: null, select_region: null`;
// The list as the server gives it, and once a region is chosen, with that one selected.
function regionReplies(rows: unknown[]): string {
  const after = [region('eu', 'Европа', true, true)];
  return `() => window.fakeShell.calls.some((c) => c.name === 'select_region') ? ${JSON.stringify(after)} : ${JSON.stringify(rows)}`;
}
const LONG_ERROR = `не удалось получить список зеркал: ${'сервер ответил ошибкой 503, '.repeat(60)}`.slice(0, 1600);

describe('the boot window with what a server sends', () => {
  it.each([
    {
      name: 'a 1,600-character error text',
      replies: `{ ${BASE}, list_regions: { error: ${JSON.stringify(LONG_ERROR)} } }`,
      wait: 'Нет связи с сервером Orvalis',
      buttons: ['Повторить', 'Сменить зеркало'],
      rows: null,
    },
    {
      name: 'a repeated region id',
      replies: `{ ${BASE}, list_regions: ${regionReplies([region('ru', 'Россия', false, true), region('eu', 'Европа', true), region('eu', 'Двойник', true)])} }`,
      wait: 'Основное зеркало не отвечает. Выберите другое, чтобы продолжить.',
      buttons: ['Продолжить', 'Обновить пинги'],
      rows: ['Россия', 'Европа'],
    },
    {
      name: 'rows that are no region',
      replies: `{ ${BASE}, list_regions: ${regionReplies([null, 5, { id: 7 }, 'eu', region('ru', 'Россия', false, true), region('eu', 'Европа', true)])} }`,
      wait: 'Основное зеркало не отвечает. Выберите другое, чтобы продолжить.',
      buttons: ['Продолжить', 'Обновить пинги'],
      rows: ['Россия', 'Европа'],
    },
  ])('$name: its buttons stay in the window', async (row) => {
    const o = await open('boot', row.replies);
    try {
      await o.page.getByText(row.wait).waitFor();
      if (row.rows) expect(await o.page.locator('.region-name').allTextContents()).toEqual(row.rows);
      expect(await reach(o.page, row.buttons)).toEqual(row.buttons.map((name) => ({ name, found: true, inside: true, hit: true })));
      if (row.rows) {
        await o.page.getByRole('button', { name: 'Продолжить' }).click();
        await o.page.getByText('4 / 4').waitFor();
        expect(await argsOf(o.page, 'select_region')).toEqual([{ regionId: 'eu' }]);
      }
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('"Продолжить" pressed twice while the choice is on its way chooses once', async () => {
    const regions = regionReplies([region('ru', 'Россия', false, true), region('eu', 'Европа', true)]);
    const o = await open('boot', `{ ${BASE}, list_regions: ${regions}, select_region: window.hold('select_region') }`);
    try {
      const button = o.page.getByRole('button', { name: 'Продолжить' });
      await button.click();
      await o.page.waitForFunction(() => (window as unknown as { isHeld: (n: string) => boolean }).isHeld('select_region'));
      await button.click({ force: true });
      await button.dispatchEvent('click');
      expect(await argsOf(o.page, 'select_region')).toEqual([{ regionId: 'eu' }]);
      await o.page.evaluate(() => (window as unknown as { release: (n: string, v: unknown) => void }).release('select_region', null));
      await o.page.getByText('4 / 4').waitFor();
      expect(await argsOf(o.page, 'select_region')).toEqual([{ regionId: 'eu' }]);
      expect(await argsOf(o.page, 'get_config')).toHaveLength(1);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

describe('the updater window', () => {
  it.each([{ current: '0.3.1', latest: '0.4.0-beta.20261216.build-with-a-very-long-channel-name-and-commit-0123456789abcdef' }])(
    'downloading: the disabled button drawn in full, the long version cut with an ellipsis',
    async ({ current, latest }) => {
      const o = await open(
        'updater',
        `{ restart_app: null, check_launcher_update: { current: '${current}', latest: '${latest}', decision: { kind: 'available', version: '${latest}' } }, apply_launcher_update: window.hold('apply') }`,
      );
      try {
        await o.page.getByRole('button', { name: 'Обновить' }).click();
        const button = o.page.getByRole('button', { name: 'Скачивание…' });
        await button.waitFor();
        const look = await button.evaluate((b) => ({
          opacity: getComputedStyle(b).opacity,
          cursor: getComputedStyle(b).cursor,
          disabled: (b as HTMLButtonElement).disabled,
        }));
        expect(look).toEqual({ opacity: '1', cursor: 'default', disabled: true });
        const versions = await o.page.locator('.versions').evaluate((v) => {
          const win = document.querySelector('.updater')!.getBoundingClientRect();
          const r = v.getBoundingClientRect();
          return { oneLine: r.height < 20, inside: r.right <= win.right, ellipsis: getComputedStyle(v).textOverflow, cut: v.scrollWidth > v.clientWidth };
        });
        expect(versions).toEqual({ oneLine: true, inside: true, ellipsis: 'ellipsis', cut: true });
        expect(o.problems).toEqual([]);
      } finally {
        await o.context.close();
      }
    },
  );
});
