// What a screen reader finds, read from Chromium's accessibility tree (the
// ARIA snapshot): each client card is a group named by its client with its
// buttons as controls of their own, buttons that would read alike carry
// distinct names, the progress bar is named and tells its value, and the
// counts lines are polite live regions.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL } from './chromium';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { useDistSite, watchedPage } from './site';

const dist = useDistSite();

const PROFILES = [
  { id: 'alpha', name: 'Альфа', chain: ['minecraft', 'forge'], minecraftVersion: '1.20.1', online: 3 },
  { id: 'beta', name: 'Бета', chain: ['minecraft'], minecraftVersion: '1.21' },
];
const INSTALLED = [
  { clientId: 'alpha', versionId: '1.20.1', generatedAt: null, filesInIndex: 10, sizeBytes: 1024, hasOptions: true, memory: null },
  { clientId: 'beta', versionId: '1.21', generatedAt: null, filesInIndex: 10, sizeBytes: 1024, hasOptions: true, memory: null },
];

async function open() {
  const base = signedInReplies(SIGNED_IN_USER, {
    list_profiles: PROFILES,
    get_instance_info: INSTALLED,
    get_launcher_settings: { ...(signedInReplies().get_launcher_settings as object), debugMode: true },
    get_features: { groups: [], features: [] },
  });
  const o = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 760 } });
  await o.page.addInitScript(
    `window.fakeShell = { label: 'main', replies: Object.assign(${JSON.stringify(base)}, { sync_and_verify: () => new Promise(() => {}) }) };`,
  );
  await o.page.addInitScript({ path: FAKE_SHELL });
  await o.page.goto(dist.site.base + '/');
  await o.page.getByText('Бета').first().waitFor();
  return o;
}

/** The names of the buttons in the accessibility tree under `css`. */
async function buttonNames(page: Page, css: string): Promise<string[]> {
  const tree = await page.locator(css).ariaSnapshot();
  return [...tree.matchAll(/- button "([^"]*)"/g)].map((m) => m[1]);
}

describe('the accessibility tree', () => {
  it('shows each card as a group named by its client, holding its pin, play and settings buttons, all named apart', async () => {
    const o = await open();
    try {
      for (const name of ['Альфа', 'Бета']) {
        const card = o.page.getByRole('group', { name, exact: true });
        expect(await card.count(), name).toBe(1);
        const inCard = await card.ariaSnapshot();
        for (const button of [`Закрепить «${name}»`, `Играть «${name}»`, `Настройки клиента «${name}»`]) expect(inCard, button).toContain(`button "${button}"`);
      }
      const names = await buttonNames(o.page, '.content');
      expect(names.filter((n, i) => names.indexOf(n) !== i)).toEqual([]);
      // The sidebar's account: a group, its switch button a control of its own.
      const account = o.page.getByRole('group', { name: `${SIGNED_IN_USER.username} — профиль` });
      expect(await account.ariaSnapshot()).toContain('button "Переключить аккаунт"');
      // The counts line of the catalogue is a polite live region.
      expect(await o.page.getByRole('status').filter({ hasText: 'установлено' }).count()).toBe(1);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('names the progress bar with its value, tells the counts politely and names the console toggle apart from the window button', async () => {
    const o = await open();
    try {
      await o.page.getByRole('button', { name: 'Играть «Альфа»' }).click();
      await o.page.waitForSelector('.launch-progress');
      await o.page.evaluate(() =>
        (window as unknown as { fakeShell: { emit(e: string, p: unknown): void } }).fakeShell.emit('launcher://progress', {
          clientId: 'alpha',
          stage: 'download',
          done: 5,
          total: 20,
          bytesDone: 0,
          bytesTotal: 0,
          current: 'a.jar',
        }),
      );
      const bar = o.page.getByRole('progressbar', { name: 'Скачивание файлов' });
      await o.page.waitForFunction(() => document.querySelector('.launch-progress')?.getAttribute('aria-valuenow') === '25');
      expect(await bar.getAttribute('aria-valuetext')).toBe('25.0 %');
      expect(await o.page.getByRole('status').filter({ hasText: 'из 20 файлов' }).count()).toBe(1);
      const names = await buttonNames(o.page, '.frame');
      expect(names).toContain('Свернуть консоль');
      expect(names.filter((n) => n === 'Свернуть')).toHaveLength(1);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});
