// The clients screen in Chromium with the fake shell: the merged cards, the
// chips and search, tags, the card buttons and the update banner.
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { shotsDir } from './chromium';
import { calls, colourOf, inPage, openScreens, shot, screensForFile, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

const USER = `{ userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: [] }`;
// A 1 x 1 PNG.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==';

// The showcase as the server sends it; a scene that puts it in the store reads it through its reply decoder.
const PROFILES = `[
  { id: 'alpha', name: 'Альфа', description: 'Ванильное выживание', chain: ['minecraft:1.20.1'],
    minecraftVersion: '1.20.1', tags: ['Популярное новое', { text: 'x', style: 'GLOW' }, { text: 'новинка', style: 'weird' },
    { text: 'искры', style: 'particles' }, 5], online: 42, banner: 'clients/alpha/banner.png' },
  { id: 'beta-pack', name: 'Бета', description: '', chain: ['forge:47.2.0', 'minecraft:1.9'], online: 0 },
  { id: 'gamma', name: 'Гамма', chain: ['custom:gamma'] },
]`;

const INSTANCES = `[
  { clientId: 'alpha', versionId: '1.20.1-forge', generatedAt: null, filesInIndex: 10, sizeBytes: 1073741824, hasOptions: false, memory: null },
  { clientId: 'orphan', versionId: 'orphan-1.0', generatedAt: null, filesInIndex: 1, sizeBytes: 1048576, hasOptions: false, memory: null },
]`;

function cardIds(o: Opened): Promise<string[]> {
  return o.page.$$eval('.client-card', (els) => els.map((e) => (e as HTMLElement).dataset.id ?? ''));
}

function chipTexts(o: Opened): Promise<string[]> {
  return o.page.$$eval('.chips .chip', (els) =>
    els.map((e) =>
      [...e.childNodes]
        .map((n) => (n.textContent ?? '').trim())
        .filter((t) => t !== '')
        .join(' '),
    ),
  );
}

describe('clients screen', () => {
  it('shows installed clients as bare cards until the showcase arrives, then only showcase cards', async () => {
    const o = await openScreens(s, {
      replies: `{
        get_instance_info: ${INSTANCES},
        list_profiles: () => new Promise((r) => { window.answerProfiles = () => r(${PROFILES}); }),
        get_stale_files: { instances: [], extraDirs: [], totalBytes: 0 },
        get_banner: '${PNG}',
      }`,
      scene: `app.AppStore.user = ${USER}; await app.loadInstances(); void app.loadProfiles();`,
    });
    try {
      await o.page.waitForSelector('.client-card');
      expect(await cardIds(o)).toEqual(['alpha', 'orphan']);
      const orphan = o.page.locator('.client-card[data-id="orphan"]');
      expect(await orphan.locator('.card-name').textContent()).toBe('orphan');
      expect(await orphan.locator('.card-text').textContent()).toBe('orphan-1.0');
      expect(await orphan.locator('.tag').count()).toBe(0);
      expect(await orphan.locator('.pill').count()).toBe(0);
      expect(await orphan.locator('.ver-badge').textContent()).toBe('orphan');
      // No version chip comes from a bare card.
      expect(await chipTexts(o)).toEqual(['Все 2', 'Установленные 2', 'Закреплённые']);
      expect(await o.page.textContent('.screen-sub')).toBe('2 из 2 установлено\u00A0· 1.0 ГБ');
      await shot(o.page, 'clients-before-showcase');

      await o.page.evaluate(() => (window as unknown as { answerProfiles: () => void }).answerProfiles());
      await o.page.waitForSelector('.client-card[data-id="gamma"]');
      expect(await cardIds(o)).toEqual(['alpha', 'beta-pack', 'gamma']);
      expect(await o.page.textContent('.screen-sub')).toBe('1 из 3 установлено\u00A0· 1.0 ГБ');
      // The banner was asked for once and is shown.
      await o.page.waitForSelector('.client-card[data-id="alpha"] img.banner-img');
      const bannerCalls = (await calls(o.page)).filter((c) => c.name === 'get_banner');
      expect(bannerCalls).toEqual([{ name: 'get_banner', args: { clientId: 'alpha', path: 'clients/alpha/banner.png' } }]);
      expect(await o.page.textContent('.client-card[data-id="beta-pack"] .box-note')).toBe('баннер сборки 536×236');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('counts version chips over all cards, searches ids, and resets filters', async () => {
    const o = await openScreens(s, {
      replies: `{ get_banner: null }`,
      scene: `app.AppStore.user = ${USER}; app.AppStore.profiles = app.decodeReply('list_profiles', ${PROFILES}); app.AppStore.profilesLoaded = true;`,
    });
    try {
      await o.page.waitForSelector('.client-card');
      expect(await chipTexts(o)).toEqual(['Все 3', '1.9 1', '1.20.1 1', 'Установленные 0', 'Закреплённые']);
      // The third profile has no version: its badge shows the id.
      expect(await o.page.textContent('.client-card[data-id="gamma"] .ver-badge')).toBe('gamma');
      expect(await o.page.textContent('.client-card[data-id="gamma"] .card-text')).toBe('custom:gamma');
      expect(await o.page.textContent('.client-card[data-id="beta-pack"] .card-text')).toBe('forge:47.2.0 + minecraft:1.9');

      await o.page.fill('input.search', 'ta-PA');
      expect(await cardIds(o)).toEqual(['beta-pack']);
      await o.page.fill('input.search', '   ');
      expect(await cardIds(o)).toEqual(['alpha', 'beta-pack', 'gamma']);

      await o.page.click('.chip:has-text("1.20.1")');
      expect(await cardIds(o)).toEqual(['alpha']);
      expect(await o.page.getAttribute('.chip:has-text("1.20.1")', 'class')).toContain('on');
      await o.page.fill('input.search', 'nothing-like-it');
      await o.page.waitForSelector('text=Ничего не найдено');
      expect(await o.page.textContent('.empty-text')).toBe('По запросу и выбранным фильтрам нет сборок. Попробуйте изменить запрос или сбросить фильтры.');
      await shot(o.page, 'clients-nothing-found');
      await o.page.click('button:has-text("Сбросить фильтры")');
      expect(await cardIds(o)).toEqual(['alpha', 'beta-pack', 'gamma']);
      expect(await o.page.inputValue('input.search')).toBe('');
      expect(await o.page.getAttribute('.chip:has-text("Все")', 'class')).toContain('on');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('draws tags by style, with sparks on particles, and skips tags that are no text or object', async () => {
    const o = await openScreens(s, {
      replies: `{ get_banner: null }`,
      scene: `app.AppStore.user = ${USER}; app.AppStore.profiles = app.decodeReply('list_profiles', ${PROFILES}); app.AppStore.profilesLoaded = true;`,
    });
    try {
      const tags = o.page.locator('.client-card[data-id="alpha"] .tag');
      expect(await tags.allTextContents()).toEqual(['Популярное новое', 'x', 'новинка', 'искры']);
      expect(await tags.evaluateAll((els) => els.map((e) => e.className))).toEqual(['tag gold', 'tag glow', 'tag green', 'tag particles']);
      expect(await colourOf(o.page, '.tag.gold')).toBe('rgb(255, 159, 26)');
      expect(await colourOf(o.page, '.tag.green')).toBe('rgb(162, 190, 6)');
      expect(await colourOf(o.page, '.tag.glow', 'box-shadow')).toContain('rgba(255, 196, 64');
      expect(await o.page.locator('.tag.particles .spark').count()).toBe(3);
      await o.page.locator('.client-card[data-id="alpha"]').screenshot({ path: join(shotsDir(), 'clients-card-tags.png') });
    } finally {
      await o.close();
    }
  });

  it('card buttons: select, pin without selecting, play and install by session state', async () => {
    const o = await openScreens(s, {
      replies: `{
        get_banner: null,
        toggle_pinned: (a) => [a.clientId],
        get_features: { groups: [], features: [] },
      }`,
      scene: `
        app.AppStore.user = ${USER};
        app.AppStore.profiles = app.decodeReply('list_profiles', ${PROFILES});
        app.AppStore.instances = ${INSTANCES};
        app.AppStore.profilesLoaded = true;`,
    });
    try {
      const gamma = o.page.locator('.client-card[data-id="gamma"]');
      await gamma.locator('.pin').click();
      await o.page.waitForSelector('.client-card[data-id="gamma"] .pin.pinned');
      expect(await inPage(o.page, 'return app.AppStore.selected')).toBeNull();
      // Pinned first, the header says so, the chip counts the pin.
      expect(await cardIds(o)).toEqual(['gamma', 'alpha', 'beta-pack']);
      expect(await o.page.textContent('.screen-sub')).toBe('1 из 3 установлено\u00A0· 1.0 ГБ\u00A0· закреплённые сверху');
      expect(await o.page.getAttribute('.client-card[data-id="gamma"] .pin', 'title')).toBe('Открепить');
      expect(await chipTexts(o)).toContain('Закреплённые 1');
      await o.page.click('.chip.dashed');
      expect(await cardIds(o)).toEqual(['gamma']);
      await o.page.click('.chip.dashed');
      expect(await cardIds(o)).toEqual(['gamma', 'alpha', 'beta-pack']);

      // Click and Enter select; the selected card and its badge turn gold.
      await o.page.click('.client-card[data-id="beta-pack"] .card-name');
      expect(await inPage(o.page, 'return app.AppStore.selected')).toBe('beta-pack');
      await o.page.focus('.client-card[data-id="alpha"]');
      await o.page.keyboard.press('Enter');
      expect(await inPage(o.page, 'return app.AppStore.selected')).toBe('alpha');
      expect(await o.page.getAttribute('.client-card[data-id="alpha"]', 'class')).toContain('selected');
      expect(await o.page.getAttribute('.client-card[data-id="alpha"] .ver-badge', 'class')).toContain('gold');
      expect(await o.page.getAttribute('.client-card[data-id="alpha"] .card-play', 'class')).toContain('gold');
      expect(await o.page.textContent('.client-card[data-id="alpha"] .pill')).toBe('42 онлайн');
      expect(await o.page.getAttribute('.client-card[data-id="beta-pack"] .pill .dot', 'class')).toContain('hollow');

      const play = o.page.locator('.client-card[data-id="alpha"] .card-play');
      const install = o.page.locator('.client-card[data-id="gamma"] .install-btn');
      const phase = (id: string, p: string) => inPage(o.page, `app.ensureSession('${id}').phase = '${p}'`);
      const states: [string, string, boolean, boolean][] = [];
      for (const p of ['queued', 'syncing', 'ready', 'running', 'exited', 'error', 'idle']) {
        await phase('alpha', p);
        await phase('gamma', p);
        states.push([p, (await o.page.textContent('.client-card[data-id="alpha"] .pill')) ?? '', await play.isDisabled(), await install.isDisabled()]);
      }
      expect(states).toEqual([
        ['queued', '42 онлайн', true, true],
        ['syncing', '42 онлайн', true, true],
        ['ready', '42 онлайн', true, true],
        ['running', 'игра запущена', false, false],
        ['exited', '42 онлайн', false, false],
        ['error', '42 онлайн', false, false],
        ['idle', '42 онлайн', false, false],
      ]);
      await inPage(o.page, 'app.AppStore.user = null');
      expect(await install.isDisabled()).toBe(true);
      expect(await play.isDisabled()).toBe(false);

      // The gear opens the client's settings.
      await o.page.click('.client-card[data-id="alpha"] .gear');
      expect(await inPage(o.page, 'return [app.AppStore.route, app.AppStore.selected]')).toEqual(['clientSettings', 'alpha']);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('the update banner: required opens the updater, "Позже" hides the offer, busy sessions disable both', async () => {
    const o = await openScreens(s, {
      replies: `{ open_updater: null, get_banner: null }`,
      scene: `
        app.AppStore.user = ${USER};
        app.AppStore.profiles = app.decodeReply('list_profiles', ${PROFILES});
        app.AppStore.profilesLoaded = true;
        app.AppStore.update = { kind: 'required', version: '0.4.0', notes: '' };
        app.AppStore.error = 'сеть: отказ';`,
    });
    try {
      await o.page.waitForSelector('.update-banner.forced');
      expect(await o.page.textContent('.update-banner .banner-title')).toBe('Требуется обновление 0.4.0');
      expect(await o.page.textContent('.update-banner .banner-sub')).toBe('Игра недоступна, пока не обновитесь.');
      await shot(o.page, 'clients-banner-required');
      await o.page.click('button:has-text("Обновить сейчас")');
      await o.page.waitForFunction(() =>
        (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.some((c) => c.name === 'open_updater'),
      );

      await inPage(o.page, `app.AppStore.update = { kind: 'available', version: '0.3.2', notes: 'Исправления' }`);
      expect(await o.page.textContent('.update-banner .banner-title')).toBe('Доступно обновление лаунчера 0.3.2');
      expect(await o.page.textContent('.update-banner .banner-sub')).toBe('Исправления');
      await shot(o.page, 'clients-banner-available');
      await inPage(o.page, `app.ensureSession('beta-pack').phase = 'syncing'`);
      expect(await o.page.isDisabled('.update-banner button.gold')).toBe(true);
      await inPage(o.page, `app.ensureSession('beta-pack').phase = 'running'`);
      expect(await o.page.isDisabled('.update-banner button.gold')).toBe(false);
      await o.page.click('button:has-text("Позже")');
      expect(await o.page.locator('.update-banner').count()).toBe(0);
      expect(await inPage(o.page, 'return app.AppStore.update')).toBeNull();

      // The error line closes.
      expect(await o.page.textContent('.error-line .error-text')).toBe('сеть: отказ');
      await o.page.click('.error-line button[title="Закрыть"]');
      expect(await inPage(o.page, 'return app.AppStore.error')).toBeNull();
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('content: skeletons while loading with no cards, then the empty state with its buttons', async () => {
    const o = await openScreens(s, {
      replies: `{
        list_profiles: () => new Promise((r) => { window.answerProfiles = () => r([]); }),
        get_instance_info: [],
      }`,
      scene: `app.AppStore.user = ${USER}; void app.loadProfiles();`,
    });
    try {
      await o.page.waitForSelector('.card.skeleton');
      expect(await o.page.locator('.card.skeleton').count()).toBe(3);
      await shot(o.page, 'clients-loading');
      await o.page.evaluate(() => (window as unknown as { answerProfiles: () => void }).answerProfiles());
      await o.page.waitForSelector('text=Пока нет сборок');
      expect(await o.page.textContent('.empty-text')).toBe(
        'Список сборок приходит с зеркала после входа. Если он пуст — обновите список или проверьте зеркало.',
      );
      await shot(o.page, 'clients-empty');
      await o.page.click('.empty-ghost:has-text("Выбрать зеркало")');
      expect(await inPage(o.page, 'return app.AppStore.mirrorDialogOpen')).toBe(true);
      // The refresh button runs both loads and reads "Обновляем…" meanwhile.
      await inPage(o.page, `window.fakeShell.replies.list_profiles = () => new Promise((r) => { window.answerProfiles = () => r([]); });`);
      await o.page.click('.head-tools .refresh');
      expect(await o.page.textContent('.head-tools .refresh')).toBe('Обновляем…');
      expect(await o.page.isDisabled('.head-tools .refresh')).toBe(true);
      await o.page.evaluate(() => (window as unknown as { answerProfiles: () => void }).answerProfiles());
      await o.page.waitForSelector('.head-tools .refresh:has-text("Обновить список")');
      const names = (await calls(o.page)).map((c) => c.name);
      expect(names.filter((n) => n === 'list_profiles').length).toBe(2);
      expect(names).toContain('get_instance_info');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('"Установить" starts a run of that client and "Играть" of the selected one, both opening the launch screen', async () => {
    const o = await openScreens(s, {
      replies: `{
        get_banner: null,
        get_features: { groups: [], features: [] },
        get_instance_info: ${INSTANCES},
        sync_and_verify: () => new Promise(() => {}),
      }`,
      scene: `
        app.AppStore.user = ${USER};
        app.AppStore.profiles = app.decodeReply('list_profiles', ${PROFILES});
        app.AppStore.instances = ${INSTANCES};
        app.AppStore.profilesLoaded = true;`,
    });
    try {
      await o.page.click('.client-card[data-id="gamma"] .install-btn');
      await o.page.waitForSelector('.launch-screen');
      expect(await inPage(o.page, 'return [app.AppStore.route, app.AppStore.selected]')).toEqual(['launch', 'gamma']);
      await inPage(o.page, `app.AppStore.route = 'clients'`);
      await o.page.click('.client-card[data-id="alpha"] .card-play');
      await o.page.waitForSelector('.launch-screen');
      const runs = (await calls(o.page)).filter((c) => c.name === 'sync_and_verify').map((c) => c.args);
      expect(runs).toEqual([{ clientId: 'gamma' }, { clientId: 'alpha' }]);
      expect(await inPage(o.page, 'return app.AppStore.selected')).toBe('alpha');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});
