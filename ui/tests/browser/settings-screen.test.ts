// The settings screen in Chromium with the fake shell: the old-files
// clean-up with its armed second press, the switches and the default-memory
// slider that show stored values, the mirrors and the debug options.
import { describe, expect, it } from 'vitest';
import { calls, inPage, openScreens, shot, screensForFile, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

const USER = `{ userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: [] }`;
const STALE = `{ instances: [{ clientId: 'old-a', sizeBytes: 1048576 }, { clientId: 'old-b', sizeBytes: 1 }], extraDirs: ['guard'], totalBytes: 1073741824 }`;
const REGIONS = `[
  { id: 'ru', name: 'Россия', apiUrl: '', dlUrl: '', online: true, pingMs: 40, selected: true },
  { id: 'eu', name: 'Европа', apiUrl: '', dlUrl: '', online: true, pingMs: 140, selected: false },
  { id: 'us', name: 'США', apiUrl: '', dlUrl: '', online: true, pingMs: null, selected: false },
  { id: 'fast', name: 'Рядом', apiUrl: '', dlUrl: '', online: true, pingMs: 12, selected: false },
  { id: 'as', name: 'Азия', apiUrl: '', dlUrl: '', online: false, pingMs: null, selected: false },
]`;

const SCENE = `
  app.AppStore.user = ${USER};
  app.AppStore.launcher = { gameDir: '/home/steve/.local/share/.orvalis', defaultMemoryMb: null, minimizeOnLaunch: false,
    autoUpdate: true, autoMemory: false, totalMemoryMb: 16384 };
  app.AppStore.regions = ${REGIONS};
  app.AppStore.route = 'settings';`;

const REPLIES = `{
  get_stale_files: ${STALE},
  cleanup_stale_files: ${STALE},
  get_instance_info: [],
  set_launcher_settings: null,
  open_game_dir: { error: 'xdg-open: нет' },
  list_regions: ${REGIONS},
  select_region: null,
  list_profiles: [{ id: 'alpha', name: 'Альфа', chain: [] }],
  check_launcher_update: { current: '0.3.1', latest: null, decision: { kind: 'upToDate' } },
}`;

function named(list: { name: string }[], name: string): number {
  return list.filter((c) => c.name === name).length;
}

async function count(o: Opened, name: string): Promise<number> {
  return named(await calls(o.page), name);
}

describe('settings screen', () => {
  it('before the showcase: no report asked, nothing to clean; after it the summary follows', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE });
    try {
      await o.page.waitForSelector('.stale-summary');
      expect(await o.page.textContent('.stale-summary')).toBe('Сначала нужна витрина с сервера');
      expect(await o.page.isDisabled('.cleanup-btn')).toBe(true);
      expect(await count(o, 'get_stale_files')).toBe(0);
      expect(await o.page.textContent('.game-dir')).toBe('/home/steve/.local/share/.orvalis');
      await o.page.click('.setting-row button:has-text("Открыть")');
      expect(await count(o, 'open_game_dir')).toBe(1);

      await inPage(o.page, `app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }]; app.AppStore.profilesLoaded = true;`);
      await o.page.waitForSelector('.stale-summary:has-text("сборок нет")');
      expect(await o.page.textContent('.stale-summary')).toBe('сборок нет на сервере: old-a, old-b · папок прежних версий: 1 · 1.0 ГБ');
      expect((await calls(o.page)).filter((c) => c.name === 'get_stale_files')).toEqual([{ name: 'get_stale_files', args: { keep: ['alpha'] } }]);
      await inPage(
        o.page,
        `window.fakeShell.replies.get_stale_files = { instances: [], extraDirs: ['guard', 'authlib'], totalBytes: 2048 };
        app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }, { id: 'beta', name: 'Бета', chain: [] }];`,
      );
      await o.page.waitForSelector('.stale-summary:has-text("папок прежних версий: 2 · 2 КБ")');
      expect(await o.page.textContent('.stale-summary')).toBe('папок прежних версий: 2 · 2 КБ');
      await inPage(o.page, `window.fakeShell.replies.get_stale_files = { error: 'x' }; app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];`);
      await o.page.waitForSelector('.stale-summary:has-text("Нечего очищать")');
      expect(await o.page.isDisabled('.cleanup-btn')).toBe(true);
      expect(o.problems.filter((p) => !p.includes('xdg-open'))).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('clean-up: one press arms for 5 s, a second within them cleans, a press after them only arms again', async () => {
    const o = await openScreens(s, {
      replies: REPLIES,
      scene: `${SCENE}
        app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
        app.AppStore.profilesLoaded = true;`,
    });
    try {
      const button = o.page.locator('.cleanup-btn');
      await o.page.waitForSelector('.stale-summary:has-text("сборок нет")');
      await button.click();
      expect(await button.textContent()).toBe('Точно удалить');
      expect(await button.getAttribute('class')).toContain('danger');
      expect(await count(o, 'cleanup_stale_files')).toBe(0);
      await shot(o.page, 'settings-armed');
      // A changing summary does not disarm it.
      await inPage(o.page, `app.AppStore.stale = { instances: [{ clientId: 'old-a', sizeBytes: 1 }], extraDirs: [], totalBytes: 1 }`);
      expect(await button.textContent()).toBe('Точно удалить');
      await button.click();
      await o.page.waitForFunction(() =>
        (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.some((c) => c.name === 'cleanup_stale_files'),
      );
      expect(await button.textContent()).toBe('Очистить');
      expect((await calls(o.page)).filter((c) => c.name === 'cleanup_stale_files')).toEqual([{ name: 'cleanup_stale_files', args: { keep: ['alpha'] } }]);
      await o.page.waitForFunction(() =>
        (window as unknown as { app: { AppStore: { toasts: { title: string }[] } } }).app.AppStore.toasts.some((t) => t.title === 'Старые файлы удалены'),
      );

      // Let the arming run out: 5 s later a press only arms again.
      await button.click();
      expect(await button.textContent()).toBe('Точно удалить');
      await o.page.waitForFunction(() => document.querySelector('.cleanup-btn')?.textContent === 'Очистить', null, { timeout: 8000 });
      await button.click();
      expect(await button.textContent()).toBe('Точно удалить');
      expect(await count(o, 'cleanup_stale_files')).toBe(1);
    } finally {
      await o.close();
    }
  });

  it('switches and the slider show stored values only, moving when a save is accepted', async () => {
    const o = await openScreens(s, {
      replies: REPLIES.replace('set_launcher_settings: null', 'set_launcher_settings: (a) => (window.saveReply ? window.saveReply(a) : null)'),
      scene: SCENE,
    });
    try {
      const auto = o.page.getByRole('switch', { name: 'Авто-выделение оперативной памяти' });
      const debug = o.page.getByRole('switch', { name: 'Режим отладки' });
      expect(await auto.getAttribute('aria-checked')).toBe('false');
      expect(await o.page.locator('.toggle').count()).toBe(4);
      // Nothing stored: the slider rests at 4096, the text says what a launch applies.
      expect(await o.page.textContent('.memory-text')).toBe('как в сборке');
      const slider = o.page.locator('input.default-memory');
      expect(await slider.evaluate((el: HTMLInputElement) => [el.min, el.max, el.step, el.value])).toEqual(['1024', '16384', '512', '4096']);
      expect(await o.page.textContent('.setting-sub:has(.ram)')).toBe(
        'Для всех сборок: половина ОЗУ в границах сборки, системе остаётся не меньше 2 ГБ· ОЗУ 16\u202F384 МБ',
      );

      // A refused save leaves the switch and the slider where they were.
      await inPage(o.page, `window.saveReply = () => Promise.reject('io: запись отклонена')`);
      await auto.click();
      await o.page.waitForFunction(() => (window as unknown as { app: { AppStore: { error: string | null } } }).app.AppStore.error !== null);
      expect(await auto.getAttribute('aria-checked')).toBe('false');
      await slider.fill('8192');
      await o.page.waitForFunction(() =>
        (window as unknown as { fakeShell: { calls: { name: string; args: { defaultMemoryMb?: number } }[] } }).fakeShell.calls.some(
          (c) => c.args.defaultMemoryMb === 8192,
        ),
      );
      await o.page.waitForFunction(() => (document.querySelector('input.default-memory') as HTMLInputElement).value === '4096');
      expect(await o.page.textContent('.memory-text')).toBe('как в сборке');

      // Accepted saves move them.
      await inPage(o.page, `window.saveReply = null; app.AppStore.error = null;`);
      await slider.fill('8192');
      await o.page.waitForSelector('.memory-text:has-text("8\u202F192 МБ")');
      expect(await inPage(o.page, 'return app.AppStore.launcher.defaultMemoryMb')).toBe(8192);
      await debug.click();
      await o.page.waitForSelector('[role="switch"][aria-label="Режим отладки"][aria-checked="true"]');
      expect(await debug.getAttribute('class')).toContain('yellow');
      expect(await inPage(o.page, 'return app.AppStore.debugMode')).toBe(true);
      await auto.click();
      await o.page.waitForSelector('.memory-row.dim');
      expect(await slider.isDisabled()).toBe(true);
      expect(await o.page.getAttribute('.memory-control', 'title')).toBe('Включено авто-выделение оперативной памяти — ползунок недоступен');
      expect(await o.page.textContent('.memory-row .setting-sub')).toBe('Не используется: включено авто-выделение');
      expect(await inPage(o.page, 'return app.AppStore.launcher.defaultMemoryMb')).toBe(8192);
      await o.page.getByRole('switch', { name: 'Сворачивать лаунчер при запуске игры' }).click();
      await o.page.getByRole('switch', { name: 'Сообщать об обновлениях лаунчера' }).click();
      await o.page.waitForSelector('[aria-label="Сообщать об обновлениях лаунчера"][aria-checked="false"]');
      const saves = (await calls(o.page)).filter((c) => c.name === 'set_launcher_settings').map((c) => c.args);
      expect(saves).toEqual([
        { autoMemory: true },
        { defaultMemoryMb: 8192 },
        { defaultMemoryMb: 8192 },
        { debugMode: true },
        { autoMemory: true },
        { minimizeOnLaunch: true },
        { autoUpdate: false },
      ]);
      await shot(o.page, 'settings');

      await o.page.click('button:has-text("Открыть консоль")');
      expect(await inPage(o.page, 'return app.AppStore.route')).toBe('launch');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('mirror tiles: the active one, fast and slow ones, offline ones; a refresh at a time; a click selects', async () => {
    const o = await openScreens(s, {
      replies: REPLIES.replace(`list_regions: ${REGIONS}`, `list_regions: () => new Promise((r) => { window.answerRegions = () => r(${REGIONS}); })`),
      scene: SCENE,
    });
    try {
      await o.page.waitForSelector('.mirror-tile');
      const tiles = await o.page.$$eval('.mirror-tile', (els) =>
        els.map((e) => [e.tagName, e.className, e.querySelector('.dot')!.className, (e.textContent ?? '').replace(/\s+/g, ' ').trim()]),
      );
      expect(tiles).toEqual([
        ['DIV', 'mirror mirror-tile selected', 'dot green glow', 'Россия 40 мс активно'],
        ['BUTTON', 'mirror mirror-tile', 'dot yellow', 'Европа 140 мс'],
        ['BUTTON', 'mirror mirror-tile', 'dot yellow', 'США —'],
        ['BUTTON', 'mirror mirror-tile', 'dot green', 'Рядом 12 мс'],
        ['DIV', 'mirror mirror-tile offline', 'dot', 'Азия недоступно'],
      ]);
      await o.page.click('.mirror-tile.offline', { force: true });
      await o.page.click('.mirror-tile.selected');
      expect(await count(o, 'select_region')).toBe(0);

      const refresh = o.page.locator('.section-head-row button');
      await refresh.click();
      expect(await refresh.textContent()).toBe('Проверяем…');
      expect(await refresh.isDisabled()).toBe(true);
      await refresh.click({ force: true });
      expect(await count(o, 'list_regions')).toBe(1);
      await o.page.evaluate(() => (window as unknown as { answerRegions: () => void }).answerRegions());
      await o.page.waitForSelector('.section-head-row button:has-text("Обновить список")');

      await o.page.click('.mirror-tile:has-text("Европа")');
      await o.page.waitForSelector('.mirror-tile.selected:has-text("Европа")');
      expect((await calls(o.page)).filter((c) => c.name === 'select_region')).toEqual([{ name: 'select_region', args: { regionId: 'eu' } }]);
      // An offline region that is selected says so on the active tile.
      await inPage(o.page, `app.AppStore.regions = app.AppStore.regions.map((r) => ({ ...r, online: r.id === 'eu' ? false : r.online }))`);
      expect(await o.page.textContent('.mirror-tile.selected .mirror-ping')).toBe('недоступно');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});
