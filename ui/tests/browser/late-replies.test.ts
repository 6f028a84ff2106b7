// Replies that come late, in Chromium with the fake shell: a reply that a
// newer request (or the player) has overtaken changes nothing on screen.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAKE_SHELL, startChromium, type Chromium } from './chromium';
import { openScreens, startScreens, type ScreensSite } from './screens';
import type { Served } from './serve';
import { argsOf, HOLD_REPLIES, serveFixture, watchedPage } from './site';

let screens: ScreensSite;
let views: Served;
let chrome: Chromium;

beforeAll(async () => {
  screens = await startScreens();
  views = await serveFixture('views.html', { publicDir: true, inlineAssets: false });
  chrome = await startChromium();
});

afterAll(async () => {
  await screens?.close();
  await chrome?.close();
  await views?.close();
});

function featuresOf(minimap: boolean): string {
  return `{ groups: [], features: [{ id: 'minimap', name: 'Миникарта', info: null, group: null, enabled: ${minimap}, locked: false, lockedReason: null }] }`;
}

const release = (page: Page, name: string, value: string) => page.evaluate(`window.release(${JSON.stringify(name)}, ${value})`);
const isHeld = (page: Page, name: string) => page.waitForFunction(`window.isHeld(${JSON.stringify(name)})`);

describe('late replies', () => {
  it('an older get_features reply after a newer one and a switch leaves the box as the player set it', async () => {
    const o = await openScreens(screens, {
      replies: `(() => { ${HOLD_REPLIES}; let n = 0;
        return {
          get_features: () => (++n === 1 ? window.hold('first')() : ${featuresOf(false)}),
          set_features: ${featuresOf(true)},
          refresh_me: null, get_instance_info: [],
        }; })()`,
      scene: `
        app.AppStore.user = { userId: 'u1', username: 'steve', uuid: 'uuid-1', permissions: [] };
        app.AppStore.profiles = [{ id: 'alpha', name: 'Альфа', chain: [] }];
        app.AppStore.profilesLoaded = true;
        app.AppStore.route = 'clientSettings';
        app.selectClient('alpha');`,
    });
    try {
      await isHeld(o.page, 'first');
      await o.page.evaluate(() => (window as unknown as { app: { loadFeatures(): Promise<void> } }).app.loadFeatures());
      await o.page.waitForSelector('[data-feature="minimap"] .checkbox:not(.on)');
      await o.page.click('[data-feature="minimap"]');
      await o.page.waitForSelector('[data-feature="minimap"] .checkbox.on');
      expect(await argsOf(o.page, 'set_features')).toEqual([{ clientId: 'alpha', changes: { minimap: true } }]);
      await release(o.page, 'first', featuresOf(false));
      await o.page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
      expect(await o.page.locator('[data-feature="minimap"] .checkbox.on').count()).toBe(1);
      expect(await o.page.isChecked('[data-feature="minimap"] input')).toBe(true);
      expect(o.problems).toEqual([]);
    } finally {
      await o.close();
    }
  });

  it.each([
    ['denied', `{ status: 'denied' }`],
    ['expired', `{ status: 'expired' }`],
    ['a failure', `Promise.reject('сервер недоступен')`],
  ])('a messenger poll answered (%s) after the switch to the code form leaves the code form as it is', async (_, reply) => {
    const { page, context, problems } = await watchedPage(chrome, { viewport: { width: 1180, height: 700 } }, false);
    try {
      await page.clock.install();
      await page.addInitScript(HOLD_REPLIES);
      await page.addInitScript(`window.fakeShell = { label: 'main', replies: {
        list_profiles: [], list_accounts: [], get_skin_textures: { error: 'нужен вход' },
        auth_password_login: { status: 'mfa', mfaToken: 'tok', channels: [{ type: 'telegram', hint: '@steve' }, { type: 'totp', hint: '' }] },
        auth_mfa_send: { status: 'sent', expiresInSec: 300 },
        auth_mfa_poll: (a) => window.hold('poll')(a),
      } };`);
      await page.addInitScript({ path: FAKE_SHELL });
      await page.goto(`${views.base}/views.html?view=auth`);
      await page.waitForSelector('.frame');
      await page.getByLabel('Логин или e-mail').fill('steve');
      await page.getByLabel('Пароль').fill('pw');
      await page.getByRole('button', { name: 'Войти', exact: true }).click();
      await page.getByText('Ждём подтверждения в Telegram').waitFor();
      await page.clock.runFor(2100);
      await isHeld(page, 'poll');
      await page.getByRole('button', { name: 'Код из приложения' }).click();
      await page.getByText('Google Authenticator · 6 цифр').waitFor();

      await page.evaluate(`void window.release('poll', ${reply})`);
      await page.clock.runFor(100);
      await page.evaluate(() => new Promise((r) => queueMicrotask(() => r(null))));
      expect(await page.getByText('Google Authenticator · 6 цифр').count()).toBe(1);
      expect(await page.locator('.auth-error, [role="alert"]').count()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { appStore: { error: unknown; mfa: unknown } }).appStore.error)).toBe(null);
      expect(await page.evaluate(() => (window as unknown as { appStore: { mfaMode: unknown } }).appStore.mfaMode)).toBe('totp');
      expect(problems).toEqual([]);
    } finally {
      await context.close();
    }
  });
});
