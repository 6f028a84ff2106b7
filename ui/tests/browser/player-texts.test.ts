// What a player reads on the routed screens, in Chromium with the fake shell:
// a failed run's plate says in Russian what happened and lets the whole
// native text be read, the counts line promises nothing after a failure, a
// game that ended says so, the settings show the memory a launch will apply,
// and names, pings and cards are not cut or covered.
import { describe, expect, it } from 'vitest';
import { inPage, openScreens, shot, screensForFile, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

const USER = `{ userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: [] }`;

const LAUNCH = `
  app.AppStore.user = ${USER};
  app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
  app.AppStore.profilesLoaded = true;
  app.AppStore.selected = 'alpha';
  app.AppStore.route = 'launch';`;

const REPLIES = `{ get_features: { groups: [], features: [] }, get_instance_info: [], get_stale_files: null, list_regions: [] }`;

/** Whether every character of the element's text is on screen (no cut, no ellipsis). */
async function wholeText(o: Opened, selector: string): Promise<boolean> {
  const [sw, cw, sh, ch] = await o.page.$eval(selector, (el) => [el.scrollWidth, el.clientWidth, el.scrollHeight, el.clientHeight]);
  return sw <= cw + 1 && sh <= ch + 1;
}

const CONNECT =
  "сеть: http://127.0.0.1:41705/dl/clients/alpha/objects/textures.zip: Failed to connect to 127.0.0.1 port 41705 after 0 ms: Couldn't connect to server";

describe('the error plate of a failed run', () => {
  it.each([
    ['the server gone', CONNECT, 'Сервер не отвечает — проверьте интернет или смените зеркало.'],
    [
      'a file the mirror lacks',
      'http://127.0.0.1:41705/dl/clients/alpha/objects/ab/abcdef → HTTP 404 Not Found',
      'Файл не найден на зеркале — смените зеркало или повторите позже.',
    ],
    [
      'a mirror failing',
      'http://127.0.0.1:41705/api/v1/clients/alpha/index.json → HTTP 503 Service Unavailable',
      'Сервер зеркала ответил ошибкой — повторите позже или смените зеркало.',
    ],
    [
      'a broken file',
      `http://127.0.0.1:41705/dl/x.jar: хеш скачанного не совпал (ожидался ${'ab'.repeat(32)})`,
      'Файл пришёл повреждённым — повторите или смените зеркало.',
    ],
    ['a cancelled download', 'скачивание прервано', 'Скачивание остановлено.'],
    [
      'a full disk',
      'io: /home/steve/.local/share/orvalis/instances/alpha/x.jar: No space left on device',
      'Не удалось записать файлы на диск — проверьте свободное место и права на папку игры.',
    ],
  ])('%s: a Russian sentence, the whole native text on focus and hover, no promise of a start', async (_name, error, words) => {
    const o = await openScreens(s, {
      replies: REPLIES,
      scene: `${LAUNCH}
        const S = app.ensureSession('alpha');
        S.phase = 'error';
        S.appState = 'error: x';
        S.error = ${JSON.stringify(error)};`,
    });
    try {
      await o.page.waitForSelector('.launch-error');
      expect(await o.page.textContent('.error-plate-words')).toBe(words);
      expect(await o.page.textContent('.error-plate-message')).toBe(error);
      expect(await o.page.textContent('.progress-counts')).toBe('не завершено — причина ниже');
      expect(await o.page.textContent('.screen-sub')).toBe('Запуск прерван — причина ниже; «Играть» начнёт его заново');
      // Focused from the keyboard, then pointed at: the whole text shows.
      await o.page.focus('.error-plate-message');
      expect(await wholeText(o, '.error-plate-message')).toBe(true);
      await o.page.locator('.progress-card').hover();
      await o.page.locator('.error-plate-message').blur();
      await o.page.hover('.error-plate-message');
      expect(await wholeText(o, '.error-plate-message')).toBe(true);
      expect(await o.page.getAttribute('.error-plate-message', 'title')).toBe(error);
      if (error === CONNECT) await shot(o.page, 'launch-error-whole');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('a showcase that fails says what happened beside the server text', async () => {
    const text = 'http://127.0.0.1:41705/api/v1/profiles → HTTP 404 Not Found';
    const o = await openScreens(s, {
      replies: `{ list_profiles: { error: ${JSON.stringify(text)} }, get_instance_info: [], get_pinned: [], list_regions: [] }`,
      scene: `app.AppStore.user = ${USER}; app.AppStore.route = 'clients'; await app.loadProfiles();`,
    });
    try {
      await o.page.waitForSelector('.error-line');
      await expect.poll(() => o.page.textContent('.error-line .error-text')).toBe(`Файл не найден на зеркале — смените зеркало или повторите позже. ${text}`);
    } finally {
      await o.close();
    }
  });
});

describe('a game that ended', () => {
  it.each([
    ['killed, without a code', 'null', 'игра завершилась'],
    ['with code 1', '1', 'игра завершилась (код 1)'],
  ])('%s: the header, the counts and every step say it ran and ended', async (_name, code, counts) => {
    const o = await openScreens(s, {
      replies: REPLIES,
      scene: `${LAUNCH}
        const S = app.ensureSession('alpha');
        S.phase = 'exited';
        S.appState = 'exited';
        S.exitCode = ${code};`,
    });
    try {
      await o.page.waitForSelector('.progress-card');
      expect(await o.page.textContent('.screen-sub')).toBe('Игра завершилась — её можно запустить снова кнопкой «Играть»');
      expect(await o.page.textContent('.progress-counts')).toBe(counts);
      const steps = await o.page.$$eval('.step', (els) => els.map((e) => `${e.classList.contains('done')} ${e.querySelector('.step-sub')?.textContent}`));
      expect(steps).toEqual(['true подписан и проверен', 'true план готов', 'true завершено', 'true игра завершилась']);
    } finally {
      await o.close();
    }
  });
});

const STARTED = `{
  app_version: '0.3.1',
  get_launcher_settings: { gameDir: '/d', defaultMemoryMb: null, minimizeOnLaunch: false, autoUpdate: true,
    debugMode: true, autoMemory: false, totalMemoryMb: null },
  get_me: null, get_pinned: [], list_regions: [], get_instance_info: [], list_accounts: [],
  get_features: { groups: [], features: [] }, kill_game: null,
}`;

describe("the console's lines say what happened, in Russian", () => {
  it.each([
    [
      'a first runtime install',
      `emit('launcher://state', { state: 'runtime', clientId: 'alpha', detail: 'JRE java-17: первая установка из архива' })`,
      /^\[\d\d:\d\d:\d\d\] JRE java-17: первая установка из архива$/,
    ],
    ['a killed game', `emit('launcher://state', { state: 'exited', clientId: 'alpha' })`, /^игра завершилась без кода выхода$/],
    ['the kill sent', `await app.killClientGame('alpha')`, /^игре отправлена команда завершения$/],
  ])('%s', async (_name, act, line) => {
    const o = await openScreens(s, { replies: STARTED, scene: `${LAUNCH} app.AppStore.debugMode = true; await app.startUi();` });
    try {
      await o.page.waitForSelector('.console-body');
      await inPage(o.page, `const emit = (e, p) => window.fakeShell.emit(e, p); ${act};`);
      await o.page.waitForSelector('.console-body .console-line');
      const rows = await o.page.$$eval('.console-body .console-line', (els) => els.map((e) => e.textContent ?? ''));
      expect(rows.at(-1)).toMatch(line);
      expect(rows.join('\n')).not.toMatch(/kill_game|JRE: JRE|код \?/);
    } finally {
      await o.close();
    }
  });
});

const SETTINGS = (memory: string, auto = false) => `
  app.AppStore.user = ${USER};
  app.AppStore.launcher = { gameDir: '/home/steve/.local/share/orvalis', defaultMemoryMb: ${memory}, minimizeOnLaunch: false,
    autoUpdate: true, autoMemory: ${auto}, totalMemoryMb: 16384 };
  app.AppStore.regions = [
    { id: 'local', name: 'Локальный сервер', apiUrl: '', dlUrl: '', online: true, pingMs: 3, selected: true },
    { id: 'far', name: 'Дальний сервер', apiUrl: '', dlUrl: '', online: false, pingMs: null, selected: false },
  ];
  app.AppStore.route = 'settings';`;

describe('the settings screen', () => {
  it.each([
    [
      'nothing stored',
      'null',
      false,
      'Не задана: клиенты без своей настройки получают память, заданную их сборкой. Сдвиньте ползунок, чтобы задать',
      'как в сборке',
    ],
    ['a stored default', '2048', false, 'Применяется к клиентам без своей настройки', '2\u202F048 МБ'],
    ['automatic memory', 'null', true, 'Не используется: включено авто-выделение', 'как в сборке'],
  ])('default memory with %s shows what a launch applies', async (_name, memory, auto, sub, value) => {
    const o = await openScreens(s, { replies: REPLIES, scene: SETTINGS(memory, auto) });
    try {
      await o.page.waitForSelector('.memory-row');
      expect(await o.page.textContent('.memory-row .setting-sub')).toBe(sub);
      expect(await o.page.textContent('.memory-text')).toBe(value);
    } finally {
      await o.close();
    }
  });

  it.each([
    [1180, 760],
    [960, 640],
  ])('at %ix%i the mirror tiles show their names and pings whole, in Russian', async (width, height) => {
    const o = await openScreens(s, { replies: REPLIES, scene: SETTINGS('null'), size: { width, height } });
    try {
      await o.page.waitForSelector('.mirror-tile.selected');
      for (const tile of ['.mirror-tile.selected', '.mirror-tile.offline']) {
        expect(await wholeText(o, `${tile} .mirror-name`), tile).toBe(true);
        expect(await wholeText(o, `${tile} .mirror-ping`), tile).toBe(true);
      }
      expect(await o.page.textContent('.mirror-tile.offline .mirror-ping')).toBe('недоступно');
      expect(await o.page.textContent('.mirror-tile.selected .mirror-name')).toBe('Локальный сервер');
    } finally {
      await o.close();
    }
  });
});

describe('the catalogue', () => {
  it('its scroll bar stands clear of the right-hand cards', async () => {
    const profiles = Array.from({ length: 12 }, (_, i) => ({ id: `c${i}`, name: `Сборка ${i}`, chain: [] }));
    const o = await openScreens(s, {
      replies: `{ list_profiles: ${JSON.stringify(profiles)}, get_instance_info: [], get_pinned: [], list_regions: [], get_banner: null }`,
      scene: `app.AppStore.user = ${USER}; app.AppStore.route = 'clients'; await app.loadProfiles();`,
    });
    try {
      await o.page.waitForSelector('.card-grid .client-card');
      const gap = await inPage<{ scrolls: boolean; clear: number; bar: number }>(
        o.page,
        `const grid = document.querySelector('.clients-body > .card-grid');
         const right = Math.max(...[...grid.querySelectorAll('.client-card')].map((c) => c.getBoundingClientRect().right));
         const box = grid.getBoundingClientRect();
         const bar = box.width - grid.clientWidth - grid.clientLeft * 2;
         return { scrolls: grid.scrollHeight > grid.clientHeight, clear: box.right - bar - right, bar };`,
      );
      expect(gap.scrolls).toBe(true);
      // At least the width of an overlay bar (6 px) between the cards and where the bar begins.
      expect(gap.clear).toBeGreaterThanOrEqual(6);
    } finally {
      await o.close();
    }
  });
});
