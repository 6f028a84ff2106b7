// The support dialog in Chromium, inside the window frame with the real
// stylesheet, driven through the fake shell; a screenshot of each state.
import { join } from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAKE_SHELL, shotsDir, startChromium, type Chromium } from './chromium';
import type { Served } from './serve';
import { serveFixture } from './site';

let site: Served;
let chrome: Chromium;
let context: BrowserContext;
let page: Page;

beforeAll(async () => {
  site = await serveFixture('views.html', { publicDir: true });
  chrome = await startChromium();
  context = await chrome.browser.newContext({ viewport: { width: 1180, height: 700 } });
  page = await context.newPage();
  await page.addInitScript(`
    const held = {};
    window.hold = (name) => () => new Promise((resolve, reject) => { held[name] = { resolve, reject }; });
    window.release = (name, value) => held[name].resolve(value);
    window.refuse = (name, text) => held[name].reject(text);
    window.fakeShell = { label: 'main', replies: { collect_support: window.hold('collect'), open_support_folder: null, open_external: null } };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(`${site.base}/views.html?view=support`);
  await page.waitForSelector('.frame');
});

afterAll(async () => {
  await context?.close();
  await chrome?.close();
  await site?.close();
});

const shot = (name: string) => page.screenshot({ path: join(shotsDir(), `${name}.png`) });

async function calls(name: string): Promise<{ clientId: string | null; console: string[]; stamp: string }[]> {
  return page.evaluate(
    (n) => (window as unknown as { fakeShell: { calls: { name: string; args: never }[] } }).fakeShell.calls.filter((c) => c.name === n).map((c) => c.args),
    name,
  );
}

async function reopen(): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { appStore: { supportDialogOpen: boolean } };
    w.appStore.supportDialogOpen = false;
  });
  await page.evaluate(() => {
    (window as unknown as { appStore: { supportDialogOpen: boolean } }).appStore.supportDialogOpen = true;
  });
  await page.getByRole('button', { name: 'Начать' }).waitFor();
}

describe('support dialog in Chromium', () => {
  it('no client: Начать sends clientId null, the launcher log only, a minute stamp; head "лаунчер · лаунчер 0.3.1"', async () => {
    await page.evaluate(() => {
      const w = window as unknown as { appStore: Record<string, unknown>; logLauncher: (l: string) => void; logClient: (c: string, t: string) => void };
      w.logLauncher('[10:00:00] старт лаунчера');
      w.logClient('demo', 'строка клиента');
      Object.assign(w.appStore, { version: '0.3.1', supportDialogOpen: true });
    });
    const dialog = page.getByRole('dialog', { name: 'Помощь с клиентом' });
    await dialog.waitFor();
    expect((await dialog.boundingBox())!.width).toBe(468);
    expect(await page.locator('.support-sub').innerText()).toBe('лаунчер\u00A0· лаунчер 0.3.1');
    expect(await page.locator('.backdrop').evaluate((e) => getComputedStyle(e).zIndex)).toBe('80');
    await shot('support-start');
    await page.getByRole('button', { name: 'Начать' }).click();
    await page.getByText('Получение данных о клиенте').waitFor();
    await shot('support-collecting');
    const [sent] = await calls('collect_support');
    expect(sent.clientId).toBeNull();
    expect(sent.console).toEqual(['[10:00:00] старт лаунчера']);
    expect(sent.stamp).toMatch(/^\d{4}-\d\d-\d\d-\d\d-\d\d$/);
    await page.evaluate(
      `window.release('collect', { files: ['system.json'], path: '/d/support/x.zip', sizeBytes: 2048, zip: 'orvalis-report-${sent.stamp}.zip' })`,
    );
    await page.getByText('1 файл · 2 КБ').waitFor();
    await shot('support-done');
    await page.getByRole('button', { name: 'Продолжить' }).click();
    await page.getByText(`orvalis-report-${sent.stamp}.zip`).waitFor();
    await shot('support-ticket');
    await page.getByRole('button', { name: 'Открыть папку' }).click();
    await page.getByRole('button', { name: 'Написать в поддержку' }).click();
    await page.waitForFunction(() =>
      (window as unknown as { fakeShell: { calls: { name: string }[] } }).fakeShell.calls.some((c) => c.name === 'open_external'),
    );
    expect(await calls('open_external')).toEqual([{ url: 'https://orvalis.invalid' }]);
    expect((await calls('open_support_folder')).length).toBe(1);
  });

  it('closing in "ticket" and opening again starts at "start"; a selected client sends its console without escapes', async () => {
    await reopen();
    await page.evaluate(() => {
      const w = window as unknown as { appStore: Record<string, unknown>; logClient: (c: string, t: string, s: string) => void };
      w.logClient('demo', '\u001b[31mred \u001b[0m', 'out');
      w.appStore.selected = 'demo';
    });
    expect(await page.locator('.support-sub').innerText()).toBe('demo\u00A0· лаунчер 0.3.1');
    await page.getByRole('button', { name: 'Начать' }).click();
    await page.getByText('Получение данных о клиенте').waitFor();
    const sent = (await calls('collect_support')).at(-1)!;
    expect(sent.clientId).toBe('demo');
    expect(sent.console.slice(-2)).toEqual(['строка клиента', 'red ']);
    await page.evaluate(
      `window.release('collect', { files: ['system.json', 'launcher.log', 'latest.log'], path: '/x', sizeBytes: 3 * 1048576, zip: 'z.zip' })`,
    );
    await page.getByText('3 файла · 3 МБ').waitFor();
  });

  it('after a second session the archive still gets the run that failed, and the ticket shows where the archive is', async () => {
    await reopen();
    await page.evaluate(() => {
      const w = window as unknown as {
        appStore: { selected: string | null; sessions: Record<string, { phase: string }> };
        logClient: (c: string, t: string, s: string) => void;
        beginSession: (c: string, mode?: string) => { phase: string };
      };
      w.appStore.selected = 'crashy';
      const first = w.beginSession('crashy');
      w.logClient('crashy', '[Render thread/ERROR]: java.lang.IllegalStateException: \u001b[31mbad chunk\u001b[0m', 'out');
      w.logClient('crashy', '\tat net.minecraft.client.Main.run(Main.java:42)', 'out');
      first.phase = 'exited';
      // "Проверить файлы", then "Синхронизировать": neither ran a game.
      w.beginSession('crashy', 'verify').phase = 'idle';
      w.beginSession('crashy', 'sync').phase = 'idle';
    });
    await page.getByRole('button', { name: 'Начать' }).click();
    await page.getByText('Получение данных о клиенте').waitFor();
    const sent = (await calls('collect_support')).at(-1)!;
    const at = sent.console.indexOf('——— предыдущий запуск crashy, завершённый игрой или ошибкой ———');
    expect(at).toBeGreaterThanOrEqual(0);
    expect(sent.console.slice(at + 2, at + 4)).toEqual([
      '[Render thread/ERROR]: java.lang.IllegalStateException: bad chunk',
      '\tat net.minecraft.client.Main.run(Main.java:42)',
    ]);
    expect(sent.console.slice(-2)).toEqual(['——— текущая сессия crashy ———', expect.stringMatching(/сессия crashy: «Синхронизировать»$/)]);
    const path = '/home/steve/.local/share/orvalis/support/orvalis-report-2026-12-17-20-00.zip';
    await page.evaluate(
      (p) =>
        (window as unknown as { release: (n: string, v: unknown) => void }).release('collect', {
          files: ['system.json', 'launcher.log'],
          path: p,
          sizeBytes: 4096,
          zip: 'orvalis-report-2026-12-17-20-00.zip',
        }),
      path,
    );
    await page.getByRole('button', { name: 'Продолжить' }).click();
    await page.locator('.archive-path').waitFor();
    expect(await page.locator('.archive-path').innerText()).toBe(`Архив: ${path}`);
    // The whole path shows inside the card.
    const overflow = await page.locator('.archive-path .archive-where').evaluate((el) => {
      const card = el.closest('.info-card')!.getBoundingClientRect();
      return [...el.getClientRects()].map((r) => Math.max(0, r.right - card.right, card.left - r.left));
    });
    expect(Math.max(...overflow)).toBe(0);
    await shot('support-ticket-path');
  });

  it('a rejection shows "Не удалось собрать данные" with its long text wrapped inside the red card; Escape closes', async () => {
    await reopen();
    await page.getByRole('button', { name: 'Начать' }).click();
    await page.getByText('Получение данных о клиенте').waitFor();
    const long = 'zip: ' + 'нет-места-на-диске/'.repeat(30);
    await page.evaluate((t) => (window as unknown as { refuse: (n: string, t: string) => void }).refuse('collect', t), long);
    const card = page.getByRole('alert');
    await card.waitFor();
    expect(await card.innerText()).toContain('Не удалось собрать данные');
    const [cardBox, modalBox] = [await card.boundingBox(), await page.getByRole('dialog').boundingBox()];
    expect(cardBox!.x + cardBox!.width).toBeLessThanOrEqual(modalBox!.x + modalBox!.width);
    expect(await page.getByRole('button', { name: 'Повторить' }).count()).toBe(1);
    await shot('support-error');
    await page.keyboard.press('Escape');
    await page.locator('.backdrop').waitFor({ state: 'detached' });
  });

  it('a collection the native side never answers is left by «Отменить»: «Начать» comes back focused and the late reply changes nothing', async () => {
    await reopen();
    await page.getByRole('button', { name: 'Начать' }).click();
    await page.getByText('Получение данных о клиенте').waitFor();
    expect(await page.getByRole('button', { name: 'Собираем…' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'Отменить' }).click();
    const start = page.getByRole('button', { name: 'Начать' });
    await start.waitFor();
    expect(await start.isEnabled()).toBe(true);
    expect(await start.evaluate((b) => document.activeElement === b)).toBe(true);
    expect(await page.getByRole('dialog').getByRole('status').innerText()).toContain('Сбор данных отменён');
    await shot('support-left');
    await page.evaluate(`window.release('collect', { files: ['system.json'], path: '/x', sizeBytes: 1, zip: 'late.zip' })`);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    expect(await page.getByText('Готово — диагностика собрана в архив.').count()).toBe(0);
    expect(await page.getByRole('dialog', { name: 'Помощь с клиентом' }).count()).toBe(1);
  });
});
