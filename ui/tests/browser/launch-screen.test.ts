// The launch screen in Chromium with the fake shell: the progress card, the
// step tiles, the error plate and the game console (drawn rows, colours,
// following, copying through the real clipboard).
import { describe, expect, it } from 'vitest';
import { colourOf, inPage, openScreens, shot, screensForFile, type Opened, type ScreensSite } from './screens';

let s: ScreensSite;
screensForFile((site) => (s = site));

const SCENE = `
  app.AppStore.user = { userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: [] };
  app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
  app.AppStore.profilesLoaded = true;
  app.AppStore.selected = 'alpha';
  app.AppStore.debugMode = true;
  app.AppStore.route = 'launch';`;

const REPLIES = `{ get_features: { groups: [], features: [] } }`;

function steps(o: Opened): Promise<string[]> {
  return o.page.$$eval('.step', (els) =>
    els.map((e) => `${e.className.replace(/\s+/g, ' ')} | ${e.querySelector('.step-name')?.textContent} | ${e.querySelector('.step-sub')?.textContent}`),
  );
}

// The rows the console draws: those in the page and those a gap out of view stands in for.
function rowCount(o: Opened): Promise<number> {
  return o.page.evaluate(() => {
    const rows = document.querySelector('.console-body .console-rows')!;
    let n = rows.querySelectorAll('.console-line').length;
    for (const gap of rows.querySelectorAll<HTMLElement>('.console-gap')) n += Number(gap.dataset.rows);
    return n;
  });
}

describe('launch screen', () => {
  it('without a session: waiting steps, "—", an empty bar and an empty console', async () => {
    const o = await openScreens(s, { replies: REPLIES, scene: SCENE });
    try {
      await o.page.waitForSelector('.progress-card');
      expect(await o.page.textContent('.screen-title')).toBe('Альфа');
      expect(await o.page.textContent('.progress-counts')).toBe('запуск начнётся автоматически');
      expect(await o.page.textContent('.progress-figure')).toBe('—%');
      expect(await o.page.getAttribute('.bar-fill', 'style')).toBe('width: 0%;');
      expect(await steps(o)).toEqual([
        'step wait dim | Манифест | ожидает',
        'step wait dim | Проверка хешей | ожидает',
        'step wait dim | Скачивание | ожидает',
        'step wait dim | Запуск JVM | ожидает',
      ]);
      expect(await o.page.textContent('.console-count')).toBe('0 строк');
      expect(await o.page.textContent('.console-body')).toBe('вывод игры появится здесь…');
      expect(await o.page.isDisabled('.run-play')).toBe(false);
      await shot(o.page, 'launch-empty');
      await inPage(o.page, `app.AppStore.selected = null; app.AppStore.profiles = [];`);
      expect(await o.page.textContent('.screen-title')).toBe('Запуск игры');
      expect(await o.page.isDisabled('.run-play')).toBe(true);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('a download in progress: counts, figure, bar, current file, speed, time left and tiles', async () => {
    const o = await openScreens(s, {
      replies: REPLIES,
      scene: `${SCENE}
        const S = app.ensureSession('alpha');
        S.phase = 'syncing';
        S.appState = 'syncing';
        S.progress = { clientId: 'alpha', stage: 'download', done: 1200, total: 3400,
          bytesDone: 1073741824, bytesTotal: 2147483648, current: 'libraries/org/lwjgl/lwjgl-3.3.1.jar' };
        S.netSpeed = 5 * 1048576;
        S.etaSec = 200;`,
    });
    try {
      await o.page.waitForSelector('.progress-row');
      expect(await o.page.textContent('.progress-label')).toBe('Скачивание файлов');
      expect(await o.page.textContent('.progress-counts')).toBe('1\u00A0200 из 3\u00A0400 файлов · 1.0 ГБ / 2.0 ГБ');
      expect(await o.page.textContent('.progress-figure .figure')).toBe('50.0');
      expect(await o.page.getAttribute('.bar-fill', 'style')).toBe('width: 50%;');
      expect(await o.page.textContent('.progress-current')).toBe('libraries/org/lwjgl/lwjgl-3.3.1.jar');
      expect(await o.page.textContent('.progress-speed')).toBe('5.0 МБ/с');
      expect(await o.page.textContent('.progress-eta')).toBe('осталось ~4 мин');
      expect((await steps(o)).map((t) => t.split(' | ')[0])).toEqual(['step done', 'step done', 'step active', 'step wait dim']);
      expect(await o.page.textContent('.head-tools')).toBe('Отменить');
      await shot(o.page, 'launch-downloading');
      await inPage(o.page, `app.AppStore.sessions.alpha.progress.stage = 'repair'`);
      expect(await o.page.textContent('.progress-label')).toBe('Проверка файлов');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('running and failed runs: the badge with elapsed time, the kill button, the error plate', async () => {
    const o = await openScreens(s, {
      replies: REPLIES,
      scene: `${SCENE}
        const S = app.ensureSession('alpha');
        S.phase = 'running';
        S.startedAt = Date.now() - 3725000;`,
    });
    try {
      await o.page.waitForSelector('.running-badge');
      expect(await o.page.textContent('.running-badge')).toMatch(/^игра запущена\u00A0· 01:02:0[5-9]$/);
      const first = await o.page.textContent('.running-badge');
      await o.page.waitForFunction((t) => document.querySelector('.running-badge')?.textContent !== t, first, { timeout: 5000 });
      expect(await o.page.textContent('.head-tools button')).toBe('Убить игру');
      expect(await o.page.textContent('.progress-counts')).toBe('все файлы на месте');
      expect(await o.page.textContent('.progress-figure .figure')).toBe('100');
      expect(await o.page.textContent('.screen-sub')).toBe('Игра запущена — лаунчер можно свернуть, сессия остаётся в панели слева');
      await shot(o.page, 'launch-running');

      await inPage(
        o.page,
        `const S = app.AppStore.sessions.alpha; S.phase = 'error'; S.startedAt = null;
        S.error = 'игра этого клиента запущена — синхронизация после выхода, и ещё очень длинный хвост текста ошибки, который не помещается в одну строку плашки';`,
      );
      await o.page.waitForSelector('.launch-error');
      expect(await o.page.textContent('.error-plate-title')).toBe('Запуск прерван');
      expect(await colourOf(o.page, '.error-plate-message', 'text-overflow')).toBe('ellipsis');
      await shot(o.page, 'launch-error');
      await o.page.click('button:has-text("Сменить зеркало")');
      expect(await inPage(o.page, 'return app.AppStore.mirrorDialogOpen')).toBe(true);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('draws the last 2000 of 2500 lines under a notice and copies all of them without colour sequences', async () => {
    const o = await openScreens(s, {
      replies: REPLIES,
      clipboard: true,
      scene: `${SCENE}
        const lines = [];
        for (let i = 0; i < 2500; i++) lines.push([i % 2 === 1, '\\u001b[1;31mline\\u001b[0m ' + i]);
        app.appendGameOutput('alpha', lines);`,
    });
    try {
      await o.page.waitForSelector('.console-notice');
      expect(await o.page.textContent('.console-notice')).toBe('… ранее ещё 500 строк — весь лог в «Копировать»');
      expect(await rowCount(o)).toBe(2000);
      expect(await o.page.textContent('.console-count')).toBe('2\u00A0500 строк');
      expect(await o.page.locator('.console-line').first().textContent()).toBe('line 500');
      expect(await o.page.locator('.console-line').last().textContent()).toBe('line 2499');
      await o.page.click('.console-head button:has-text("Копировать")');
      const copied: string = await o.page.evaluate(() => navigator.clipboard.readText());
      const want = Array.from({ length: 2500 }, (_, i) => `line ${i}`).join('\n');
      expect(copied).toBe(want);

      await o.page.click('.console-head button:has-text("Поддержка")');
      expect(await inPage(o.page, 'return app.AppStore.supportDialogOpen')).toBe(true);

      await inPage(o.page, 'app.AppStore.debugMode = false');
      expect(await o.page.locator('.console').count()).toBe(0);
      expect(await o.page.textContent('.console-off-text')).toBe('Консоль скрыта. Включите режим отладки в настройках, чтобы видеть вывод игры.');
      await shot(o.page, 'launch-console-off');
      await o.page.click('.console-off-btn:has-text("Настройки")');
      expect(await inPage(o.page, 'return app.AppStore.route')).toBe('settings');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('colours rows by level and spans by ANSI class; rows wrap and keep white space', async () => {
    const o = await openScreens(s, {
      replies: REPLIES,
      scene: `${SCENE}
        app.logClient('alpha', '[12:00:00] сессия alpha: «Играть»');
        app.appendGameOutput('alpha', [
          [false, '[Render thread/WARN] x'],
          [false, 'java.lang.IllegalStateException: y'],
          [true, 'plain stderr'],
          [true, '[main/INFO] on stderr'],
          [false, 'a \\u001b[1;32mgreen bold\\u001b[0m b \\u001b[31;xm c'],
          [false, '    indented     keeps   spaces ' + 'x'.repeat(400)],
          [false, 42],
        ]);`,
    });
    try {
      await o.page.waitForSelector('.console-line');
      const rows = await o.page.$$eval('.console-line', (els) => els.map((e) => e.className));
      expect(rows).toEqual([
        'console-line l-launcher',
        'console-line l-warn',
        'console-line l-error',
        'console-line l-err',
        'console-line l-info',
        'console-line',
        'console-line',
        'console-line',
      ]);
      const colours = await o.page.$$eval('.console-line', (els) => els.map((e) => getComputedStyle(e).color));
      expect(colours.slice(0, 5)).toEqual(['rgb(255, 159, 26)', 'rgb(240, 196, 84)', 'rgb(255, 122, 110)', 'rgb(255, 122, 110)', 'rgba(255, 255, 255, 0.8)']);
      const span = o.page.locator('.console-line .a32.bold');
      expect(await span.textContent()).toBe('green bold');
      expect(await span.evaluate((e) => [getComputedStyle(e).color, getComputedStyle(e).fontWeight])).toEqual(['rgb(108, 219, 138)', '700']);
      expect(await o.page.locator('.console-line').nth(5).textContent()).toBe('a green bold b \u001b[31;xm c');
      const long = o.page.locator('.console-line').nth(6);
      expect(await long.evaluate((e) => getComputedStyle(e).whiteSpace)).toBe('pre-wrap');
      // The long row wraps inside the body instead of widening it.
      const [rowH, bodyW, scrollW] = await long.evaluate((e) => [e.getBoundingClientRect().height, e.parentElement!.clientWidth, e.parentElement!.scrollWidth]);
      expect(rowH).toBeGreaterThan(40);
      expect(scrollW).toBe(bodyW);
      expect(await o.page.locator('.console-line').nth(7).textContent()).toBe('42');
      await shot(o.page, 'launch-console-colours');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('follows new lines until scrolled up, then waits for "К последним"; collapse hides the body', async () => {
    const o = await openScreens(s, {
      replies: REPLIES,
      scene: `${SCENE}
        const lines = [];
        for (let i = 0; i < 300; i++) lines.push([false, 'line ' + i]);
        app.appendGameOutput('alpha', lines);`,
    });
    try {
      const body = o.page.locator('.console-body');
      await body.waitFor();
      const gap = () => body.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
      await o.page.waitForFunction(() => {
        const e = document.querySelector('.console-body')!;
        return e.scrollHeight - e.scrollTop - e.clientHeight < 1;
      });
      expect(await o.page.getAttribute('.follow-dot', 'title')).toBe('Автопрокрутка включена');
      await inPage(o.page, `app.appendGameOutput('alpha', [[false, 'more 1'], [false, 'more 2']])`);
      await o.page.waitForFunction(() => {
        const e = document.querySelector('.console-body')!;
        return e.scrollHeight - e.scrollTop - e.clientHeight < 1 && e.textContent!.includes('more 2');
      });

      await body.evaluate((e) => {
        e.scrollTop = e.scrollHeight - e.clientHeight - 200;
        e.dispatchEvent(new Event('scroll'));
      });
      await o.page.waitForSelector('button.to-latest');
      expect(await o.page.getAttribute('button.to-latest', 'title')).toBe('Вернуться к последним строкам');
      const top = await body.evaluate((e) => e.scrollTop);
      await inPage(o.page, `app.appendGameOutput('alpha', [[false, 'later']])`);
      await o.page.waitForFunction(() => document.querySelector('.console-body')!.textContent!.includes('later'));
      expect(await body.evaluate((e) => e.scrollTop)).toBe(top);
      expect(await gap()).toBeGreaterThan(24);

      await o.page.click('button.to-latest');
      await o.page.waitForSelector('.follow-dot');
      expect(await gap()).toBeLessThan(1);

      const toggle = o.page.locator('.console-head .collapse');
      expect(await toggle.getAttribute('title')).toBe('Свернуть');
      await toggle.click();
      expect(await o.page.locator('.console-body').count()).toBe(0);
      expect(await toggle.getAttribute('title')).toBe('Развернуть');
      await inPage(o.page, `app.appendGameOutput('alpha', [[false, 'while collapsed']])`);
      await toggle.click();
      await o.page.waitForFunction(() => {
        const e = document.querySelector('.console-body');
        return e !== null && e.scrollHeight - e.scrollTop - e.clientHeight < 1;
      });
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it('follows the native events through the fake shell: states, progress, game output and the exit', async () => {
    const o = await openScreens(s, {
      replies: `{
        app_version: '0.3.1',
        get_launcher_settings: { gameDir: '/d', defaultMemoryMb: null, minimizeOnLaunch: false, autoUpdate: false,
          debugMode: true, autoMemory: false, totalMemoryMb: null },
        get_me: null,
        get_pinned: [],
        list_regions: [],
        get_instance_info: [],
        list_accounts: [],
        get_features: { groups: [], features: [] },
      }`,
      scene: `${SCENE} await app.startUi();`,
    });
    try {
      const emit = (event: string, payload: unknown) =>
        o.page.evaluate(([e, p]) => (window as unknown as { fakeShell: { emit(e: string, p: unknown): void } }).fakeShell.emit(e, p), [
          event,
          payload,
        ] as const);
      await emit('launcher://state', { state: 'queued', clientId: 'alpha' });
      await o.page.waitForSelector('.progress-counts:has-text("ждёт очереди скачивания…")');
      await emit('launcher://state', { state: 'syncing', clientId: 'alpha' });
      await o.page.waitForSelector('.progress-counts:has-text("подготовка…")');
      await emit('launcher://progress', {
        clientId: 'alpha',
        stage: 'download',
        done: 1200,
        total: 3400,
        bytesDone: 1073741824,
        bytesTotal: 2147483648,
        current: 'a.jar',
      });
      await o.page.waitForSelector('.progress-figure:has-text("50.0")');
      expect(await o.page.textContent('.progress-counts')).toBe('1\u00A0200 из 3\u00A0400 файлов · 1.0 ГБ / 2.0 ГБ');
      await emit('launcher://state', { state: 'ready', clientId: 'alpha' });
      // Between "ready" and "launching" the bar is full while the figure reads "—".
      await o.page.waitForSelector('.step.active:has-text("Запуск JVM")');
      expect(await o.page.textContent('.progress-figure .figure')).toBe('—');
      expect(await o.page.getAttribute('.bar-fill', 'style')).toBe('width: 100%;');
      await emit('launcher://state', { state: 'launching', clientId: 'alpha', detail: 'java -Xmx4096M' });
      await o.page.waitForSelector('.console-line:has-text("java -Xmx4096M")');
      await emit('launcher://state', { state: 'running', clientId: 'alpha' });
      await o.page.waitForSelector('.running-badge');
      await emit('launcher://mc-stdout', {
        clientId: 'alpha',
        lines: [
          [false, '[main/INFO] Setting user: steve'],
          [true, '[Render thread/WARN] x'],
        ],
      });
      await o.page.waitForSelector('.console-line.l-warn');
      const rows = await o.page.$$eval('.console-line', (els) => els.map((e) => [e.className, e.textContent]));
      expect(rows.slice(-3)).toEqual([
        ['console-line l-launcher', expect.stringMatching(/процесс игры запущен/)],
        ['console-line l-info', '[main/INFO] Setting user: steve'],
        ['console-line l-warn', '[Render thread/WARN] x'],
      ]);
      await emit('launcher://state', { state: 'exited', clientId: 'alpha', code: 0 });
      await o.page.waitForSelector('.progress-counts:has-text("игра завершилась (код 0)")');
      expect(await o.page.locator('.run-play').count()).toBe(1);
      await shot(o.page, 'launch-exited');
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });
});
