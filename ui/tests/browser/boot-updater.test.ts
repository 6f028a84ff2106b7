// The boot and updater windows on the built page in Chromium, driven through
// the fake shell; a screenshot of every stage and phase goes to build/ui-shots.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL, shotsDir } from './chromium';
import { argsOf, calls, HOLD_REPLIES, type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

// `replies` is the text of an object literal, so it may hold functions; `window.hold(name)` makes a
// reply that waits until `window.release(name, value)`.
async function open(label: 'boot' | 'updater', replies: string): Promise<Opened> {
  const size = label === 'boot' ? { width: 460, height: 372 } : { width: 520, height: 340 };
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: size });
  await page.addInitScript(`${HOLD_REPLIES}
    window.fakeShell = { label: ${JSON.stringify(label)}, replies: ${replies} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(dist.site.base + '/');
  await page.waitForSelector(`.${label}`);
  return { page, context, problems };
}

async function callNames(page: Page): Promise<string[]> {
  return (await calls(page)).map((c) => c.name);
}

const shot = (o: Opened, name: string) => o.page.screenshot({ path: join(shotsDir(), `${name}.png`), omitBackground: true });

const REGION = (id: string, name: string, online: boolean, pingMs: number | null, selected = false) =>
  JSON.stringify({ id, name, apiUrl: '', dlUrl: '', online, pingMs, selected });
const BASE = `app_version: '0.3.1', check_launcher_update: { current: '0.3.1', latest: '0.3.1', decision: { kind: 'upToDate' } },
  get_config: {}, get_me: null, boot_finish: null, app_exit: null, open_updater: null, select_region: null`;

describe('boot window in Chromium', () => {
  it('each progress stage, then boot_finish; 38 px bar with only the close button', async () => {
    const o = await open(
      'boot',
      `{ ${BASE}, list_regions: window.hold('list_regions'), get_config: window.hold('get_config'), get_me: window.hold('get_me') }`,
    );
    try {
      await o.page.waitForFunction(() => (window as unknown as { isHeld: (n: string) => boolean }).isHeld('list_regions'));
      expect(await o.page.locator('.stage-label').innerText()).toBe('Опрос зеркал');
      const bar = (await o.page.locator('.boot-bar').boundingBox())!;
      expect(bar.height).toBe(38);
      expect(await o.page.locator('.boot-bar button').count()).toBe(1);
      const close = (await o.page.getByTitle('Закрыть').boundingBox())!;
      expect([close.width, close.height]).toEqual([34, 26]);
      await shot(o, 'boot-mirrors');
      await o.page.evaluate(`window.release('list_regions', [${REGION('ru', 'Россия', true, 42, true)}])`);
      await o.page.getByText('Загрузка манифестов сборок').waitFor();
      await shot(o, 'boot-manifest');
      await o.page.evaluate(`window.release('get_config', {})`);
      await o.page.getByText('4 / 4').waitFor();
      expect(await o.page.locator('.done-row.waiting').count()).toBe(0);
      // The fill grows over its 0.3 s transition.
      const filled = () =>
        o.page.locator('.boot-progress .bar-fill').evaluate((e) => e.getBoundingClientRect().width / e.parentElement!.getBoundingClientRect().width);
      await expect.poll(filled, { timeout: 5000 }).toBeGreaterThan(0.7);
      await shot(o, 'boot-session');
      await o.page.evaluate(`window.release('get_me', null)`);
      await o.page.waitForFunction(() =>
        (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.some((c) => c.name === 'boot_finish'),
      );
      expect(await callNames(o.page)).toEqual(['app_version', 'check_launcher_update', 'list_regions', 'get_config', 'get_me', 'boot_finish']);
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('a rejected check shows "Версия лаунчера актуальна" and goes on', async () => {
    const o = await open('boot', `{ ${BASE}, check_launcher_update: { error: 'latest.json: нет связи' }, list_regions: window.hold('list_regions') }`);
    try {
      await o.page.getByText('Версия лаунчера актуальна').waitFor();
      expect(await o.page.locator('.done-value').first().innerText()).toBe('0.3.1');
      await shot(o, 'boot-version-row');
    } finally {
      await o.context.close();
    }
  });

  it('"required" calls open_updater then window:close, and no boot_finish', async () => {
    const o = await open(
      'boot',
      `{ ${BASE}, check_launcher_update: { current: '0.3.1', latest: '0.4.0', decision: { kind: 'required', version: '0.4.0', notes: '' } }, list_regions: [] }`,
    );
    try {
      await o.page.waitForFunction(() =>
        (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.some((c) => c.name === 'window:close'),
      );
      await o.page.waitForTimeout(300);
      expect(await callNames(o.page)).toEqual(['app_version', 'check_launcher_update', 'open_updater', 'window:close']);
    } finally {
      await o.context.close();
    }
  });

  it('mirror stage: 159 ms good, 160 ms slow; Продолжить selects, then list_regions, get_config, get_me, boot_finish', async () => {
    const regions = `[${REGION('ru', 'Россия', false, null)}, ${REGION('eu', 'Европа', true, 159)}, ${REGION('us', 'США', true, 160)}]`;
    const after = `[${REGION('ru', 'Россия', false, null)}, ${REGION('eu', 'Европа', true, 159, true)}, ${REGION('us', 'США', true, 160)}]`;
    const o = await open('boot', `{ ${BASE}, list_regions: (() => { let n = 0; return () => (++n === 1 ? ${regions} : ${after}); })() }`);
    try {
      await o.page.getByText('Основное зеркало не отвечает. Выберите другое, чтобы продолжить.').waitFor();
      const pings = await o.page.$$eval('.region-row .ping', (els) =>
        els.map((e) => [e.textContent, e.className.includes('good') ? 'good' : e.className.includes('slow') ? 'slow' : 'na', getComputedStyle(e).color]),
      );
      expect(pings.map((p) => p.slice(0, 2))).toEqual([
        ['недоступно', 'na'],
        ['159 мс', 'good'],
        ['160 мс', 'slow'],
      ]);
      expect(pings[1][2]).toBe('rgb(162, 190, 6)');
      expect(pings[2][2]).toBe('rgb(234, 211, 5)');
      expect(await o.page.locator('.region-row.offline').evaluate((e) => getComputedStyle(e).opacity)).toBe('0.5');
      expect(await o.page.locator('.region-row.picked .region-name').innerText()).toBe('Европа');
      expect(await o.page.locator('.boot-footer').innerText()).toBe('основное зеркало недоступно');
      await shot(o, 'boot-mirror');
      const before = (await callNames(o.page)).length;
      await o.page.getByRole('button', { name: 'Продолжить' }).click();
      await o.page.waitForFunction(() =>
        (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.some((c) => c.name === 'boot_finish'),
      );
      expect((await callNames(o.page)).slice(before)).toEqual(['select_region', 'list_regions', 'get_config', 'get_me', 'boot_finish']);
      expect(await argsOf(o.page, 'select_region')).toEqual([{ regionId: 'eu' }]);
    } finally {
      await o.context.close();
    }
  });

  it('a rejected boot_finish shows its text; Повторить leaves one version row and one mirror row', async () => {
    const o = await open(
      'boot',
      `{ ${BASE}, list_regions: [${REGION('ru', 'Россия', true, 42, true)}], boot_finish: (() => { let n = 0; return () => (++n === 1 ? Promise.reject('main: не удалось показать окно') : window.hold('finish')()); })() }`,
    );
    try {
      await o.page.getByText('main: не удалось показать окно').waitFor();
      expect(await o.page.locator('.error-card .error-title').innerText()).toBe('Нет связи с сервером Orvalis');
      expect(await o.page.locator('.boot-footer').innerText()).toBe('нет ответа от зеркала');
      await shot(o, 'boot-error');
      await o.page.getByRole('button', { name: 'Повторить' }).click();
      await o.page.waitForFunction(() => (window as unknown as { isHeld: (n: string) => boolean }).isHeld('finish'));
      expect(await o.page.$$eval('.done-row:not(.waiting) .done-label', (els) => els.map((e) => e.textContent))).toEqual([
        'Версия лаунчера актуальна',
        'Зеркало выбрано',
      ]);
      await o.page.getByTitle('Закрыть').click();
      expect((await callNames(o.page)).at(-1)).toBe('app_exit');
    } finally {
      await o.context.close();
    }
  });
});

const NOTES = 'Новый экран профиля;\\nБыстрее запуск\\n\\n;';

describe('updater window in Chromium', () => {
  it('available: two note lines, arrow, Позже and Обновить; 40 px bar with two buttons', async () => {
    const o = await open(
      'updater',
      `{ check_launcher_update: { current: '0.3.1', latest: '0.4.0', decision: { kind: 'available', version: '0.4.0', notes: '${NOTES}' } } }`,
    );
    try {
      await o.page.getByText('Что нового').waitFor();
      expect(await o.page.$$eval('.notes li', (els) => els.map((e) => e.textContent))).toEqual(['Новый экран профиля', 'Быстрее запуск']);
      expect(await o.page.locator('.versions').innerText()).toBe('0.3.1 → 0.4.0');
      expect((await o.page.locator('.updater-bar').boundingBox())!.height).toBe(40);
      expect(await o.page.locator('.updater-bar button').evaluateAll((els) => els.map((e) => e.getAttribute('title')))).toEqual(['Свернуть', 'Закрыть']);
      expect(await o.page.locator('.updater-actions button').allInnerTexts()).toEqual(['Позже', 'Обновить']);
      await shot(o, 'updater-available');
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it.each([
    ['loading', `{ check_launcher_update: window.hold('check') }`, 'Проверяем обновления…'],
    ['up-to-date', `{ check_launcher_update: { current: '0.3.1', latest: '0.3.1', decision: { kind: 'upToDate' } } }`, 'Установлена актуальная версия 0.3.1.'],
    ['error', `{ check_launcher_update: { error: 'подпись latest.json не прошла' } }`, 'подпись latest.json не прошла'],
  ])('%s phase', async (name, replies, text) => {
    const o = await open('updater', replies);
    try {
      await o.page.getByText(text).waitFor();
      await shot(o, `updater-${name}`);
    } finally {
      await o.context.close();
    }
  });

  it('required: "обязательное", no Позже, the close calls app_exit', async () => {
    const o = await open(
      'updater',
      `{ app_exit: null, check_launcher_update: { current: '0.3.1', latest: '0.4.0', decision: { kind: 'required', version: '0.4.0' } } }`,
    );
    try {
      await o.page.getByText('обязательное').waitFor();
      expect(await o.page.getByText('Игра недоступна, пока не обновитесь.').count()).toBe(1);
      expect(await o.page.locator('.updater-actions button').allInnerTexts()).toEqual(['Обновить']);
      await shot(o, 'updater-required');
      await o.page.getByTitle('Закрыть').click();
      expect(await callNames(o.page)).toEqual(['get_update_apply', 'check_launcher_update', 'app_exit']);
    } finally {
      await o.context.close();
    }
  });

  it('download: events 200 ms apart change bytes but not the speed; installing shows "—" and hides the details; done', async () => {
    const o = await open(
      'updater',
      `{ restart_app: null, check_launcher_update: { current: '0.3.1', latest: '0.4.0', decision: { kind: 'available', version: '0.4.0' } }, apply_launcher_update: window.hold('apply') }`,
    );
    try {
      await o.page.getByRole('button', { name: 'Обновить' }).click();
      await o.page.getByText('Скачивание обновления').waitFor();
      const MB = 1024 * 1024;
      const emit = (payload: unknown) =>
        o.page.evaluate((p) => (window as unknown as { fakeShell: { emit: (e: string, p: unknown) => void } }).fakeShell.emit('launcher://update', p), payload);
      // Events sent from the page with measured gaps: 200 ms, then 350 ms after the sample.
      const gaps = await o.page.evaluate(
        ([mb]) => {
          const shell = (window as unknown as { fakeShell: { emit: (e: string, p: unknown) => void } }).fakeShell;
          const wait = (ms: number) => {
            const end = performance.now() + ms;
            while (performance.now() < end);
          };
          const t0 = performance.now();
          shell.emit('launcher://update', { stage: 'downloading', bytesDone: mb, bytesTotal: 8 * mb });
          wait(200);
          const t1 = performance.now();
          shell.emit('launcher://update', { stage: 'downloading', bytesDone: 2 * mb, bytesTotal: 8 * mb });
          const text = document.querySelector('.details')?.textContent ?? '';
          return { first: t1 - t0, text };
        },
        [MB],
      );
      expect(gaps.first).toBeLessThan(300);
      await o.page.getByText('2 МБ / 8 МБ').waitFor();
      expect(await o.page.locator('.details').innerText()).not.toContain('/с');
      expect(await o.page.locator('.percent').innerText()).toBe('25%');
      await o.page.evaluate(
        ([mb]) => {
          const shell = (window as unknown as { fakeShell: { emit: (e: string, p: unknown) => void } }).fakeShell;
          const end = performance.now() + 350;
          while (performance.now() < end);
          shell.emit('launcher://update', { stage: 'downloading', bytesDone: 4 * mb, bytesTotal: 8 * mb });
        },
        [MB],
      );
      await o.page.getByText(/4 МБ \/ 8 МБ · \d+\.\d МБ\/с/).waitFor();
      expect(await o.page.locator('.percent').innerText()).toBe('50%');
      expect(await o.page.locator('.details .file').innerText()).toBe('app-0.4.0');
      expect(await o.page.getByRole('button', { name: 'Скачивание…' }).isDisabled()).toBe(true);
      await shot(o, 'updater-downloading');
      await emit({ stage: 'installing' });
      await o.page.getByText('Установка обновления').waitFor();
      expect(await o.page.locator('.percent').innerText()).toBe('—');
      expect(await o.page.locator('.details').count()).toBe(0);
      expect(await o.page.locator('.update-progress.indeterminate').count()).toBe(1);
      await shot(o, 'updater-installing');
      await o.page.evaluate(`window.release('apply', 'обновление 0.4.0 применено, перезапустите лаунчер')`);
      await o.page.getByText('Обновление применено').waitFor();
      expect(await o.page.getByText('обновление 0.4.0 применено, перезапустите лаунчер').count()).toBe(1);
      await shot(o, 'updater-done');
      await o.page.getByRole('button', { name: 'Перезапустить' }).click();
      expect((await callNames(o.page)).at(-1)).toBe('restart_app');
    } finally {
      await o.context.close();
    }
  });
});
