// The main window's frame on the built page in Chromium with the fake shell:
// the signed-in layout, the sidebar in both forms, the mirror dialog and the
// toast stack, with screenshots of each.

import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SHELL, shotsDir } from './chromium';
import { signedInReplies } from '../signed-in';
import { calls, type Opened, useDistSite, watchedPage } from './site';

const dist = useDistSite();

// 2026-03-10 04:30 in Moscow.
const NOW = Date.UTC(2026, 2, 10, 1, 30, 0);
const DAY = 86_400_000;

function region(id: string, pingMs: number | null, online = true, selected = false) {
  return { id, name: `Зеркало ${id}`, apiUrl: 'http://127.0.0.1:1/api/v1', dlUrl: 'http://127.0.0.1:1/dl', online, pingMs, selected };
}

const REGIONS = [region('ru-msk', 99, true, true), region('de', 100), region('nl', 159), region('us', 160), region('eu', null), region('jp', 40, false)];

function steve(privileges: unknown[]) {
  return {
    userId: 'u1',
    username: 'Steve',
    uuid: '0a1b2c3d-4e5f-6789-abcd-ef0123456789',
    permissions: [],
    profile: { privileges },
  };
}

const VIP = [{ id: 'vip', name: 'VIP', until: new Date(NOW + 3 * DAY - 60_000).toISOString(), priority: 5 }];

function replies(user: unknown) {
  return signedInReplies(user, {
    list_regions: REGIONS,
    list_profiles: [{ id: 'alpha', name: 'Альфа', chain: ['minecraft', 'forge'], minecraftVersion: '1.20.1' }],
  });
}

async function open(user: unknown): Promise<Opened> {
  const { page, context, problems } = await watchedPage(dist.chrome, { viewport: { width: 1180, height: 700 }, timezoneId: 'Europe/Moscow' });
  await page.clock.install({ time: NOW - 60_000 });
  await page.clock.pauseAt(NOW);
  await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${JSON.stringify(replies(user))} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(dist.site.base + '/');
  await page.waitForSelector('#app > .frame');
  return { page, context, problems };
}

function emit(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([e, p]) => (window as unknown as { fakeShell: { emit(e: string, p: unknown): void } }).fakeShell.emit(e as string, p),
    [event, payload],
  );
}

async function shot(page: Page, name: string): Promise<void> {
  await page.screenshot({ path: join(shotsDir(), `${name}.png`), omitBackground: true });
}

describe('the signed-in frame', () => {
  it('greets by the hour, shows the top privilege and lights the routes', async () => {
    const o = await open(steve(VIP));
    try {
      const side = o.page.locator('.sidebar');
      await expect.poll(() => side.locator('.side-greeting').textContent()).toBe('Добрый день, Steve');
      expect(await side.locator('.side-account-line').textContent()).toBe('VIP · 3 дня');
      expect(await side.locator('.side-mirror-name').textContent()).toBe('Зеркало ru-msk');
      expect(await side.locator('.side-mirror-label').textContent()).toBe('зеркало · 99 мс');
      expect(await side.locator('.side-item.active').textContent()).toContain('Клиенты');
      const frame = (await o.page.locator('.frame').boundingBox())!;
      const bar = (await o.page.locator('.main-bar').boundingBox())!;
      expect((await side.boundingBox())!.width).toBe(238);
      expect(bar.height).toBe(44);
      expect(bar.x + bar.width).toBeCloseTo(frame.x + frame.width - 1, 0);
      // The drag bar: help button, then the window buttons.
      const titles = await o.page.locator('.main-bar button').evaluateAll((b) => b.map((x) => x.getAttribute('title')));
      expect(titles).toEqual(['Помощь с клиентом', 'Свернуть', 'Закрыть']);
      await shot(o.page, 'frame-sidebar-expanded');

      // A session in the sidebar leads to its launch screen, which lights "Клиенты".
      await emit(o.page, 'launcher://state', { state: 'syncing', clientId: 'alpha' });
      await emit(o.page, 'launcher://progress', { clientId: 'alpha', stage: 'download', done: 30, total: 120, bytesDone: 0, bytesTotal: 0, current: 'a' });
      const session = side.locator('.side-session');
      expect(await session.locator('.side-session-status').textContent()).toBe('скачивание · 30/120');
      expect(await session.locator('.side-session-name').textContent()).toBe('Альфа');
      expect(await session.locator('.dot').getAttribute('class')).toContain('pulse');
      await session.click();
      expect(await side.locator('.side-item.active:not(.side-session)').textContent()).toContain('Клиенты');
      expect(await session.getAttribute('class')).toContain('active');
      expect(await side.locator('.side-settings').textContent()).toBe('Настройки клиента');
      expect(await o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('without privileges reads "Игрок"; a running session counts up each second', async () => {
    const o = await open(steve([]));
    try {
      const side = o.page.locator('.sidebar');
      await expect.poll(() => side.locator('.side-account-line').textContent()).toBe('Игрок');
      await emit(o.page, 'launcher://state', { state: 'running', clientId: 'alpha' });
      await o.page.clock.setSystemTime(NOW + 3724_000);
      await o.page.clock.runFor(1000);
      const status = side.locator('.side-session-status');
      await expect.poll(() => status.textContent()).toBe('игра идёт · 01:02:05');
      await o.page.clock.runFor(1000);
      await expect.poll(() => status.textContent()).toBe('игра идёт · 01:02:06');
      const dot = side.locator('.side-session .dot');
      expect(await dot.getAttribute('class')).not.toContain('pulse');
      expect(await dot.evaluate((d) => getComputedStyle(d).backgroundColor)).toBe('rgb(61, 220, 132)');
    } finally {
      await o.context.close();
    }
  });

  it('the settings route shows the version card; an asked check raises toasts that leave after 5.2 s', async () => {
    const o = await open(steve(VIP));
    try {
      await o.page.getByRole('button', { name: 'Настройки', exact: true }).click();
      const card = o.page.locator('.side-version');
      expect(await card.locator('.mono').textContent()).toBe('0.3.1 · linux-x64');
      const check = o.page.getByRole('button', { name: 'проверить обновления' });
      await check.click();
      await o.page.clock.runFor(1000);
      await check.click();
      await o.page.clock.runFor(1000);
      await check.click();
      const toasts = o.page.locator('.toast');
      await expect.poll(() => toasts.count()).toBe(3);
      expect(await toasts.first().locator('.toast-title').textContent()).toBe('Обновлений нет');
      expect(await toasts.first().locator('.toast-sub').textContent()).toBe('версия 0.3.1 актуальна');
      const stack = (await o.page.locator('.toasts').boundingBox())!;
      const frame = (await o.page.locator('.frame').boundingBox())!;
      expect(stack.width).toBe(316);
      expect(frame.x + frame.width - (stack.x + stack.width)).toBe(22);
      expect(frame.y + frame.height - (stack.y + stack.height)).toBe(22);
      const tops = await toasts.evaluateAll((t) => t.map((x) => x.getBoundingClientRect().top));
      expect(tops).toEqual([...tops].sort((a, b) => a - b));
      await shot(o.page, 'frame-toasts');
      // Each leaves 5200 ms after it was raised, oldest first.
      await o.page.clock.runFor(3200);
      await expect.poll(() => toasts.count()).toBe(2);
      await o.page.clock.runFor(1000);
      await expect.poll(() => toasts.count()).toBe(1);
      await o.page.clock.runFor(1000);
      await expect.poll(() => toasts.count()).toBe(0);
      expect((await calls(o.page)).filter((c) => c.name === 'check_launcher_update').length).toBe(3);
    } finally {
      await o.context.close();
    }
  });

  it('collapses to the rail and back', async () => {
    const o = await open(steve(VIP));
    try {
      await o.page.getByTitle('Свернуть панель').click();
      const side = o.page.locator('.sidebar');
      await o.page.waitForSelector('.side-rail');
      await expect.poll(async () => (await side.boundingBox())!.width).toBe(68);
      await emit(o.page, 'launcher://state', { state: 'queued', clientId: 'alpha' });
      expect(await o.page.locator('.rail-session').getAttribute('title')).toBe('Альфа · ждёт очереди');
      expect(await o.page.locator('.rail-session .rail-monogram').textContent()).toBe('ALP');
      expect(await o.page.locator('.rail-mirror').getAttribute('title')).toBe('Зеркало: Зеркало ru-msk · 99 мс');
      expect(await o.page.locator('.rail-avatar').getAttribute('title')).toBe('Steve — профиль');
      await o.page.clock.runFor(500);
      await shot(o.page, 'frame-sidebar-collapsed');
      await o.page.getByTitle('Развернуть панель').click();
      await expect.poll(async () => (await side.boundingBox())!.width).toBe(238);
    } finally {
      await o.context.close();
    }
  });
});

describe('the mirror dialog', () => {
  it('shows ping levels, closes on Escape without a call, and chooses another region', async () => {
    const o = await open(steve(VIP));
    try {
      await o.page.locator('.side-mirror').click();
      const dialog = o.page.getByRole('dialog', { name: 'Выбор зеркала' });
      await dialog.waitFor();
      expect(await dialog.getAttribute('aria-modal')).toBe('true');
      const rows = dialog.locator('.pick-row');
      const levels = await rows.evaluateAll((r) =>
        r.map((row) => {
          const bars = row.querySelector('.ping-bars');
          const lit = [...row.querySelectorAll('.ping-bars i.lit')].map((i) => getComputedStyle(i).backgroundColor);
          const value = row.querySelector('.ping.mono');
          return {
            lit,
            cls: bars ? [...bars.classList].filter((c) => c !== 'ping-bars').join() : 'offline',
            value: value ? getComputedStyle(value).color : null,
          };
        }),
      );
      const green = 'rgb(162, 190, 6)';
      const yellow = 'rgb(234, 211, 5)';
      expect(levels).toEqual([
        { lit: [green, green, green], cls: 'good', value: green },
        { lit: [green, green], cls: 'ok', value: 'rgba(255, 255, 255, 0.8)' },
        { lit: [green, green], cls: 'ok', value: 'rgba(255, 255, 255, 0.8)' },
        { lit: [yellow], cls: 'slow', value: yellow },
        { lit: [], cls: 'na', value: null },
        { lit: [], cls: 'offline', value: null },
      ]);
      expect(await rows.last().textContent()).toContain('недоступно');
      expect(await rows.first().getAttribute('aria-checked')).toBe('true');
      await shot(o.page, 'frame-mirror-dialog');

      const before = (await calls(o.page)).length;
      await o.page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expect((await calls(o.page)).length).toBe(before);

      await o.page.locator('.side-mirror').click();
      await dialog.locator('.pick-row', { hasText: 'Зеркало de' }).click();
      await dialog.getByRole('button', { name: 'Выбрать' }).click();
      await dialog.waitFor({ state: 'detached' });
      const made = (await calls(o.page)).slice(before);
      expect(made[0]).toEqual({ name: 'select_region', args: { regionId: 'de' } });
      expect(await o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});
