// The client settings screen in Chromium with the fake shell: memory, the
// optional mods with badge markup, the running plate and the delete dialog.
import { describe, expect, it } from 'vitest';
import { calls, colourOf, inPage, openScreens, shot, screensForFile, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

const USER = `{ userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: ['vip'] }`;
const INSTANCE = `{ clientId: 'alpha', versionId: '1.20.1-forge', generatedAt: null, filesInIndex: 10,
  sizeBytes: 2147483648, hasOptions: true, memory: { defaultMb: 4096, minMb: 2048, maxMb: 8192 } }`;
const FEATURES = `{
  groups: [{ id: 'gfx', name: 'Графика' }, { id: 'none', name: 'Пустая' }],
  features: [
    { id: 'shaders', name: 'Шейдеры', info: 'Красиво, но медленно', group: 'gfx', enabled: true, locked: false, lockedReason: null },
    { id: 'vip-hat', name: 'Шляпа', info: 'не видно', group: 'gfx', enabled: false, locked: true,
      lockedReason: 'с правом <badge color=blue>VIP</badge>' },
    { id: 'odd', name: 'Странный', info: null, group: 'nowhere', enabled: false, locked: true,
      lockedReason: '<badge color=zzz>Z</badge> и <img src=x onerror=alert(1)>' },
    { id: 'split', name: 'Разрыв', info: null, group: null, enabled: false, locked: true,
      lockedReason: '<badge>a\\nb</badge>' },
    { id: 'plain', name: 'Без причины', info: null, group: null, enabled: false, locked: true, lockedReason: null },
    { id: 'minimap', name: 'Миникарта', info: '', group: null, enabled: false, locked: false, lockedReason: null },
  ],
}`;

const SCENE = `
  app.AppStore.user = ${USER};
  app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
  app.AppStore.profilesLoaded = true;
  app.AppStore.instances = [${INSTANCE}];
  app.selectClient('alpha');
  app.AppStore.route = 'clientSettings';`;

const REPLIES = `{
  get_features: ${FEATURES},
  set_features: (a) => { const v = ${FEATURES}; for (const f of v.features) if (f.id in a.changes) f.enabled = a.changes[f.id]; return v; },
  refresh_me: ${USER},
  set_settings: null,
  auto_memory: 6144,
  delete_instance: null,
  get_instance_info: [],
  get_stale_files: { instances: [], extraDirs: [], totalBytes: 0 },
}`;

function named(list: { name: string }[], name: string): number {
  return list.filter((c) => c.name === name).length;
}

describe('client settings screen', () => {
  it('lists the optional mods by group with badges built from text, and switches an unlocked one', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE });
    try {
      await o.page.waitForSelector('.feature-group');
      expect(await o.page.textContent('.screen-sub')).toBe('Альфа · опциональные моды и память');
      expect(await o.page.$$eval('.group-name', (els) => els.map((e) => e.textContent))).toEqual(['Графика', 'Прочее']);
      expect(await o.page.textContent('.mods-section .count-badge')).toBe('включено 1 из 6');

      const vip = o.page.locator('[data-feature="vip-hat"] .text-badge');
      expect(await vip.textContent()).toBe('VIP');
      expect(await colourOf(o.page, '[data-feature="vip-hat"] .text-badge')).toBe('rgb(86, 156, 255)');
      expect(await o.page.textContent('[data-feature="vip-hat"] .feature-reason')).toBe('с правом VIP');
      // A locked row shows no info.
      expect(await o.page.locator('[data-feature="vip-hat"] .feature-info').count()).toBe(0);
      expect(await colourOf(o.page, '[data-feature="odd"] .text-badge')).toBe('rgb(255, 159, 26)');
      // Server text never becomes markup.
      expect(await o.page.textContent('[data-feature="odd"] .feature-reason')).toBe('Z и <img src=x onerror=alert(1)>');
      expect(await o.page.locator('.feature-reason img').count()).toBe(0);
      expect(await o.page.textContent('[data-feature="split"] .feature-reason')).toBe('<badge>a\nb</badge>');
      expect(await o.page.locator('[data-feature="split"] .text-badge').count()).toBe(0);
      expect(await o.page.textContent('[data-feature="plain"] .feature-reason')).toBe('недоступно');
      await shot(o.page, 'client-settings');

      // A locked row ignores clicks; an unlocked one asks the native side and follows its reply.
      await o.page.click('[data-feature="vip-hat"]');
      await o.page.click('[data-feature="minimap"]');
      await o.page.waitForSelector('[data-feature="minimap"] .checkbox.on');
      const sets = (await calls(o.page)).filter((c) => c.name === 'set_features');
      expect(sets).toEqual([{ name: 'set_features', args: { clientId: 'alpha', changes: { minimap: true } } }]);
      expect(await o.page.textContent('.mods-section .count-badge')).toBe('включено 2 из 6');

      // A refused change leaves the box as it was.
      await inPage(o.page, `window.fakeShell.replies.set_features = { error: 'нет права vip для фичи shaders' }`);
      await o.page.click('[data-feature="shaders"]');
      await o.page.waitForSelector('.error-line');
      expect(await o.page.textContent('.error-line .error-text')).toBe('нет права vip для фичи shaders');
      expect(await o.page.isChecked('[data-feature="shaders"] input')).toBe(true);
      expect(await o.page.locator('[data-feature="shaders"] .checkbox.on').count()).toBe(1);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('memory: bounds, grouped scale, each input saved; auto-memory shows the recommendation and locks the slider', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE });
    try {
      await o.page.waitForSelector('.memory-section');
      expect(await o.page.$$eval('.slider-scale span', (els) => els.map((e) => e.textContent))).toEqual([
        'мин 2\u00A0048',
        'по умолчанию 4\u202F096 МБ',
        'макс 8\u00A0192',
      ]);
      expect(await o.page.textContent('.section-hint')).toBe('границы задаёт профиль сборки');
      const slider = o.page.locator('.memory-section input.slider');
      expect(await slider.evaluate((el: HTMLInputElement) => [el.min, el.max, el.step, el.value])).toEqual(['2048', '8192', '256', '4096']);
      expect(await slider.evaluate((el) => (el as HTMLElement).style.getPropertyValue('--fill'))).toBe('33.33333333333333%');

      await slider.fill('6400');
      await o.page.waitForSelector('.memory-value:has-text("6\u202F400 МБ")');
      expect((await calls(o.page)).filter((c) => c.name === 'set_settings')).toEqual([{ name: 'set_settings', args: { clientId: 'alpha', memoryMb: 6400 } }]);

      await inPage(o.page, 'app.AppStore.launcher.autoMemory = true');
      await o.page.waitForSelector('.memory-value:has-text("6\u202F144 МБ")');
      expect(await slider.isDisabled()).toBe(true);
      expect(await o.page.getAttribute('.slider-wrap', 'title')).toBe('Включено авто-выделение оперативной памяти — ползунок недоступен');
      expect(await o.page.textContent('.section-hint')).toBe('авто-выделение включено в настройках лаунчера');
      const auto = (await calls(o.page)).filter((c) => c.name === 'auto_memory');
      expect(auto).toEqual([{ name: 'auto_memory', args: { minMb: 2048, maxMb: 8192 } }]);

      // Without a recommendation the stored value shows.
      await inPage(o.page, `app.AppStore.launcher.autoMemory = false; window.fakeShell.replies.auto_memory = null;`);
      await inPage(o.page, 'app.AppStore.launcher.autoMemory = true');
      await o.page.waitForFunction(
        () => (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.filter((c) => c.name === 'auto_memory').length === 2,
      );
      await o.page.waitForSelector('.memory-value:has-text("6\u202F400 МБ")');

      // Running: the plate, the kill button, the slider and boxes off.
      await inPage(o.page, `app.AppStore.launcher.autoMemory = false; app.ensureSession('alpha').phase = 'running'`);
      await o.page.waitForSelector('.running-plate');
      expect(await o.page.textContent('.running-plate .plate-text')).toBe('Игра запущена — изменения станут доступны после выхода.');
      expect(await o.page.getAttribute('.slider-wrap', 'title')).toBe('Игра запущена');
      expect(await slider.isDisabled()).toBe(true);
      expect(await o.page.isDisabled('[data-feature="minimap"] input')).toBe(true);
      expect(await o.page.isDisabled('.delete-btn')).toBe(true);
      expect(await o.page.isDisabled('.sync-btn')).toBe(true);
      await shot(o.page, 'client-settings-running');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('rights are checked on opening and when the selection changes, at no other time', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE });
    try {
      await o.page.waitForSelector('.feature-group');
      await o.page.waitForTimeout(200);
      expect(named(await calls(o.page), 'refresh_me')).toBe(1);
      await inPage(o.page, `app.AppStore.features = null; app.AppStore.memoryMb = 5000; app.AppStore.error = 'x';`);
      await o.page.waitForTimeout(100);
      expect(named(await calls(o.page), 'refresh_me')).toBe(1);
      await inPage(o.page, `app.selectClient('beta')`);
      await o.page.waitForFunction(
        () => (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.filter((c) => c.name === 'refresh_me').length === 2,
      );
      // Not installed: no memory or files section, the empty text for that case.
      await inPage(o.page, `window.fakeShell.replies.get_features = { groups: [], features: [] }; await app.loadFeatures();`);
      expect(await o.page.locator('.memory-section').count()).toBe(0);
      expect(await o.page.locator('.files-section').count()).toBe(0);
      expect(await o.page.textContent('.mods-empty .empty-text')).toBe('В этой сборке всё обязательное, либо список ещё не загрузился.');
      expect(await o.page.locator('.mods-section .count-badge').count()).toBe(0);
    } finally {
      await o.close();
    }
  });

  it('delete: off while the client syncs; Escape and the backdrop close without deleting; "Удалить" deletes and returns', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE });
    try {
      await o.page.waitForSelector('.files-section');
      expect(await o.page.textContent('.files-row .row-value')).toBe('2.0 ГБ\u00A0· 1.20.1-forge');
      await inPage(o.page, `app.ensureSession('alpha').phase = 'syncing'`);
      expect(await o.page.isDisabled('.delete-btn')).toBe(true);
      expect(await o.page.isDisabled('.sync-btn')).toBe(true);
      expect(await o.page.isDisabled('.verify-btn')).toBe(true);
      await inPage(o.page, `app.ensureSession('alpha').phase = 'idle'`);

      await o.page.click('.delete-btn');
      const dialog = o.page.getByRole('dialog', { name: 'Удалить клиент?' });
      await dialog.waitFor();
      expect(await dialog.locator('.delete-text').textContent()).toBe('Клиент Альфа и все его файлы будут удалены с диска, включая миры и настройки.');
      expect(await dialog.locator('.delete-text b').textContent()).toBe('Альфа');
      expect(await dialog.locator('.delete-size').textContent()).toBe('Освободится 2.0 ГБ');
      await shot(o.page, 'client-settings-delete-dialog');
      await o.page.keyboard.press('Escape');
      expect(await dialog.count()).toBe(0);
      await o.page.click('.delete-btn');
      await o.page.mouse.click(20, 400);
      expect(await dialog.count()).toBe(0);
      await o.page.click('.delete-btn');
      await dialog.locator('button:has-text("Отменить")').click();
      expect(await dialog.count()).toBe(0);
      expect(named(await calls(o.page), 'delete_instance')).toBe(0);

      await o.page.click('.delete-btn');
      await dialog.locator('button:has-text("Удалить")').click();
      await o.page.waitForFunction(() => (window as unknown as { app: { AppStore: { route: string } } }).app.AppStore.route === 'clients');
      expect((await calls(o.page)).filter((c) => c.name === 'delete_instance')).toEqual([{ name: 'delete_instance', args: { clientId: 'alpha' } }]);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('a refused delete also returns to the clients screen, whose error line shows the text', async () => {
    const o = await openScreens(s, {
      replies: REPLIES.replace('delete_instance: null', `delete_instance: { error: 'нет инстанса alpha' }`),
      scene: SCENE,
    });
    try {
      await o.page.click('.delete-btn');
      await o.page.getByRole('dialog').locator('button:has-text("Удалить")').click();
      await o.page.waitForSelector('.clients-screen .error-line');
      expect(await o.page.textContent('.clients-screen .error-line .error-text')).toBe('нет инстанса alpha');
    } finally {
      await o.close();
    }
  });

  it('sync and verify relabel and spin while their operation runs', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE });
    try {
      // The session actions are driven by the fake shell's replies to the sync commands.
      await inPage(
        o.page,
        `
        window.finish = {};
        window.fakeShell.replies.sync_and_verify = () => new Promise((r) => (window.finish.sync = () => r({ version: { id: 'v1' } })));
        window.fakeShell.replies.verify_files_full = () => new Promise((r) => (window.finish.verify = () => r({ checked: 1200, repaired: 0 })));
      `,
      );
      await o.page.click('.sync-btn');
      await o.page.waitForSelector('.sync-btn:has-text("Синхронизируем…")');
      expect(await o.page.locator('.sync-btn svg.spin').count()).toBe(1);
      await shot(o.page, 'client-settings-syncing');
      await inPage(o.page, 'window.finish.sync && window.finish.sync()');
      await o.page.waitForSelector('.sync-btn:has-text("Синхронизировать")');
      await o.page.click('.verify-btn');
      await o.page.waitForSelector('.verify-btn:has-text("Проверяем…")');
      expect(await o.page.locator('.verify-btn .spinner').count()).toBe(1);
      await inPage(o.page, 'window.finish.verify && window.finish.verify()');
      await o.page.waitForSelector('.verify-btn:has-text("Проверить файлы")');
      const names = (await calls(o.page)).map((c) => c.name);
      expect(names.filter((n) => n === 'sync_and_verify' || n === 'verify_files_full')).toEqual(['sync_and_verify', 'verify_files_full']);
      // The kill button of a running game asks the native side.
      await inPage(o.page, `window.fakeShell.replies.kill_game = null; app.ensureSession('alpha').phase = 'running'`);
      await o.page.click('.running-plate .kill');
      await o.page.waitForFunction(() =>
        (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.some((c) => c.name === 'kill_game'),
      );
    } finally {
      await o.close();
    }
  });
});
