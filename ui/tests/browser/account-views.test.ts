// The sign-in screen, the accounts dialog and the profile screen in Chromium,
// inside the window frame with the real stylesheet, driven through the fake
// shell. Screenshots go to build/ui-shots.
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAKE_SHELL, shotsDir, startChromium, type Chromium } from './chromium';
import type { Served } from './serve';
import { argsOf, type Opened, serveFixture, watchedPage } from './site';

let site: Served;
let chrome: Chromium;

beforeAll(async () => {
  site = await serveFixture('views.html', { publicDir: true, inlineAssets: false });
  chrome = await startChromium();
});

afterAll(async () => {
  await chrome?.close();
  await site?.close();
});

// Replies are given as the text of an object literal, so they may hold functions.
async function open(view: string, replies: string, state = '{}'): Promise<Opened> {
  const { page, context, problems } = await watchedPage(chrome, { viewport: { width: 1180, height: 700 } }, false);
  await page.addInitScript(`window.fakeShell = { label: 'main', replies: ${replies} };`);
  await page.addInitScript({ path: FAKE_SHELL });
  await page.goto(`${site.base}/views.html?view=${view}`);
  await page.waitForSelector('.frame');
  await page.evaluate(`Object.assign(window.appStore, ${state})`);
  return { page, context, problems };
}

const calls = argsOf;

const shot = (page: Page, name: string) => page.screenshot({ path: join(shotsDir(), `${name}.png`) });

const AFTER = `list_profiles: [], list_accounts: [], get_skin_textures: { error: 'нужен вход' }`;

describe('sign-in screen in Chromium', () => {
  it('password form: disabled until both fields, " steve " sent trimmed, "invalid" shown', async () => {
    const o = await open('auth', `{ ${AFTER}, auth_password_login: { status: 'invalid' } }`);
    try {
      const submit = o.page.getByRole('button', { name: 'Войти', exact: true });
      expect(await submit.isDisabled()).toBe(true);
      await o.page.getByLabel('Логин или e-mail').fill(' steve ');
      expect(await submit.isDisabled()).toBe(true);
      await o.page.getByLabel('Пароль').fill('secret pw');
      expect(await submit.isDisabled()).toBe(false);
      await shot(o.page, 'auth-password');
      await o.page.getByLabel('Пароль').press('Enter');
      await o.page.getByText('неверный логин или пароль').waitFor();
      expect(await o.page.getByRole('alert').innerText()).toContain('Не удалось войти');
      expect(await calls(o.page, 'auth_password_login')).toEqual([{ username: 'steve', password: 'secret pw' }]);
      expect(await o.page.getByLabel('Логин или e-mail').inputValue()).toBe(' steve ');
      await shot(o.page, 'auth-password-error');
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('device card: eight cells with "·" after the fourth and "действует ещё 10:00"', async () => {
    const o = await open(
      'auth',
      `{ ${AFTER}, auth_start: { requestId: 'r1', userCode: 'a1b2c3d4', loginUrl: 'https://orvalis.invalid/device', expiresInSec: 600, pollIntervalSec: 600 } }`,
    );
    try {
      // The page's wall clock stands still, its timers run: the countdown moves only when the clock is moved.
      const t0 = Date.UTC(2026, 0, 10, 12, 0, 0);
      await o.page.clock.setFixedTime(t0);
      await o.page.getByRole('button', { name: 'Войти через браузер' }).click();
      await o.page.getByText('действует ещё 10:00').waitFor();
      const cells = await o.page.$$eval('.code-cells > span', (els) => els.map((e) => [e.className.includes('code-sep'), e.textContent]));
      expect(cells.map((c) => c[1])).toEqual(['A', '1', 'B', '2', '·', 'C', '3', 'D', '4']);
      expect(cells.filter((c) => c[0]).length).toBe(1);
      const box = await o.page.locator('.code-cell').first().boundingBox();
      expect(box!.width).toBeLessThanOrEqual(48);
      expect(box!.height).toBe(62);
      await o.page.clock.setFixedTime(t0 + 1000);
      await o.page.getByText('действует ещё 9:59').waitFor({ timeout: 5000 });
      await o.page.clock.setFixedTime(t0 + 900_000);
      await o.page.getByText('действует ещё 0:00').waitFor({ timeout: 5000 });
      await o.page.clock.setFixedTime(t0 + 1000);
      await o.page.getByText('действует ещё 9:59').waitFor({ timeout: 5000 });
      await shot(o.page, 'auth-device');
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('device card without a lifetime has no countdown', async () => {
    const o = await open(
      'auth',
      `{ ${AFTER}, auth_start: { requestId: 'r1', userCode: 'AB-12', loginUrl: 'https://orvalis.invalid/d', pollIntervalSec: 600 } }`,
    );
    try {
      await o.page.getByRole('button', { name: 'Войти через браузер' }).click();
      await o.page.getByText('Ждём подтверждения').waitFor();
      expect(await o.page.locator('.code-cell').count()).toBe(4);
      expect(await o.page.locator('.code-progress').count()).toBe(0);
      expect(await o.page.getByText(/действует ещё/).count()).toBe(0);
    } finally {
      await o.context.close();
    }
  });

  it('messenger card after a password reply "mfa", with the resend cool-down', async () => {
    const o = await open(
      'auth',
      `{ ${AFTER}, auth_password_login: { status: 'mfa', mfaToken: 'tok', channels: [{ type: 'telegram', hint: '@steve' }, { type: 'vk', hint: 'id1' }, { type: 'totp', hint: '' }] },
         auth_mfa_send: { status: 'sent', expiresInSec: 300 }, auth_mfa_poll: { status: 'pending' } }`,
    );
    try {
      await o.page.getByLabel('Логин или e-mail').fill('steve');
      await o.page.getByLabel('Пароль').fill('pw');
      await o.page.getByRole('button', { name: 'Войти', exact: true }).click();
      await o.page.getByText('Ждём подтверждения в Telegram').waitFor();
      expect(await o.page.getByRole('heading').innerText()).toBe('Ещё один шаг');
      expect(await o.page.locator('.channel.on .channel-name').innerText()).toBe('Telegram');
      // The cool-down counts down from 0:30 in real time; a loaded machine may be a second or more late here.
      expect(await o.page.getByText(/^Сообщение не пришло\? Отправим ещё раз через 0:(30|2\d)$/).count()).toBe(1);
      expect(await o.page.getByRole('button', { name: 'Отправить снова' }).isDisabled()).toBe(true);
      await shot(o.page, 'auth-messenger');
      await o.page.getByRole('button', { name: 'Код из приложения' }).click();
      await o.page.getByText('Google Authenticator · 6 цифр').waitFor();
    } finally {
      await o.context.close();
    }
  });

  it('authenticator card: typing "12a34 5678" leaves 123456; five digits keep Подтвердить disabled', async () => {
    const o = await open(
      'auth',
      `{ ${AFTER}, auth_password_login: { status: 'mfa', mfaToken: 'tok', channels: [{ type: 'totp', hint: '' }] }, auth_mfa_code: { status: 'invalid', attemptsLeft: 4 } }`,
    );
    try {
      await o.page.getByLabel('Логин или e-mail').fill('steve');
      await o.page.getByLabel('Пароль').fill('pw');
      await o.page.getByRole('button', { name: 'Войти', exact: true }).click();
      const confirm = o.page.getByRole('button', { name: 'Подтвердить' });
      await confirm.waitFor();
      expect(await calls(o.page, 'auth_mfa_send')).toEqual([]);
      // A press on the cells puts the keys into the invisible field.
      const cell = (await o.page.locator('.totp-cell').nth(2).boundingBox())!;
      await o.page.mouse.click(cell.x + cell.width / 2, cell.y + cell.height / 2);
      await o.page.keyboard.type('12345');
      expect(await confirm.isDisabled()).toBe(true);
      await o.page.keyboard.press('Control+a');
      await o.page.keyboard.press('Backspace');
      await o.page.keyboard.type('12a34 5678');
      const field = o.page.getByLabel('Код из приложения');
      expect(await field.inputValue()).toBe('123456');
      expect(await o.page.$$eval('.totp-cell', (els) => els.map((e) => e.textContent))).toEqual(['1', '2', '3', '4', '5', '6']);
      expect(await field.evaluate((e) => getComputedStyle(e).opacity)).toBe('0');
      expect(await confirm.isDisabled()).toBe(false);
      await shot(o.page, 'auth-totp');
      await confirm.click();
      await o.page.getByText('Неверный код подтверждения. Осталось попыток: 4 (code: MFA_INVALID_CODE)').waitFor();
      expect(await calls(o.page, 'auth_mfa_code')).toEqual([{ mfaToken: 'tok', code: '123456' }]);
      await o.page.getByRole('button', { name: 'Назад' }).click();
      await o.page.getByRole('button', { name: 'Войти', exact: true }).waitFor();
    } finally {
      await o.context.close();
    }
  });

  it('the bar: a press outside its buttons drags the window; add mode has the back button', async () => {
    const o = await open(
      'auth',
      `{ ${AFTER} }`,
      `{ addingAccount: true, version: '0.3.1', regions: [{ id: 'ru', name: 'Россия', online: true, pingMs: 38, selected: true }] }`,
    );
    try {
      const bar = o.page.locator('.auth-bar');
      const box = (await bar.boundingBox())!;
      expect(box.height).toBe(52);
      // On the brand text and on the version: both are not buttons.
      for (const sel of ['.auth-bar .brand', '.auth-bar .version', '.auth-bar .logo']) {
        const b = (await o.page.locator(sel).boundingBox())!;
        await o.page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      }
      expect((await calls(o.page, 'window:startDragging')).length).toBe(3);
      expect(await o.page.getByRole('heading').innerText()).toBe('Добавить аккаунт');
      expect(await o.page.locator('.auth-bar .dot').getAttribute('class')).not.toContain('offline');
      await shot(o.page, 'auth-add-mode');
      await o.page.getByTitle('Назад').click();
      expect(await o.page.evaluate(() => (window as unknown as { appStore: { addingAccount: boolean } }).appStore.addingAccount)).toBe(false);
    } finally {
      await o.context.close();
    }
  });

  it.each([
    {
      name: 'a long hint on one channel',
      channels: [
        { type: 'telegram', hint: '@' + 'очень_длинное_имя_канала_'.repeat(8) },
        { type: 'vk', hint: 'id1' },
      ],
    },
    {
      name: 'long hints on both channels',
      channels: [
        { type: 'telegram', hint: 'x'.repeat(300) },
        { type: 'vk', hint: 'y'.repeat(300) },
      ],
    },
  ])('messenger card with $name: the channel buttons stay inside the card and within reach', async ({ channels }) => {
    const o = await open(
      'auth',
      `{ ${AFTER}, auth_password_login: { status: 'mfa', mfaToken: 'tok', channels: ${JSON.stringify(channels)} },
         auth_mfa_send: { status: 'sent', expiresInSec: 300 }, auth_mfa_poll: { status: 'pending' } }`,
    );
    try {
      await o.page.getByLabel('Логин или e-mail').fill('steve');
      await o.page.getByLabel('Пароль').fill('pw');
      await o.page.getByRole('button', { name: 'Войти', exact: true }).click();
      await o.page.locator('.channel').first().waitFor();
      const g = await o.page.evaluate(() => {
        const buttons = [...document.querySelectorAll('.channel')];
        const card = buttons[0].parentElement!.parentElement!.getBoundingClientRect();
        return buttons.map((b) => {
          const r = b.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return { inside: r.left >= card.left - 0.5 && r.right <= card.right + 0.5, reached: hit !== null && b.contains(hit) };
        });
      });
      expect(g).toEqual(channels.map(() => ({ inside: true, reached: true })));
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });
});

const accounts = `[
  { userId: 'u1', username: 'steve', uuid: '11111111-2222-3333-4444-555555555555', profile: { privileges: [{ id: 'premium', name: 'Премиум', until: new Date(Date.now() + 10.5 * 86400000).toISOString() }] }, active: true, expired: false },
  { userId: 'u2', username: 'alex', uuid: '', profile: null, active: false, expired: false },
  { userId: 'u3', username: 'herobrine', uuid: 'aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee', profile: null, active: false, expired: true },
  { userId: 'u4', username: 'notch', uuid: '99999999-8888-7777-6666-555555555555', profile: null, active: false, expired: false },
  { userId: 'u5', username: 'jeb', uuid: '12345678-0000-0000-0000-00000000abcd', profile: null, active: false, expired: false }
]`;

describe('accounts dialog in Chromium', () => {
  it('five accounts: adding disabled, the slot line, rows and their buttons; Escape closes', async () => {
    const o = await open('accounts', `{ ${AFTER} }`, `{ accounts: ${accounts}, accountsDialogOpen: true }`);
    try {
      const dialog = o.page.getByRole('dialog', { name: 'Аккаунты' });
      await dialog.waitFor();
      expect((await dialog.boundingBox())!.width).toBe(468);
      expect(await o.page.getByRole('button', { name: 'Добавить аккаунт' }).isDisabled()).toBe(true);
      await o.page.getByText('Занято 5 из 5 слотов на устройстве').waitFor();
      const subs = await o.page.$$eval('.row-sub', (els) => els.map((e) => e.textContent));
      expect(subs).toEqual(['Премиум · 11 дней · 11111111…5555', '', 'Сессия истекла · требуется вход', '99999999…5555', '12345678…abcd']);
      expect(await o.page.locator('.row').nth(2).getByRole('button', { name: 'Войти заново' }).count()).toBe(1);
      expect(await o.page.locator('.row.active button').count()).toBe(0);
      expect(await o.page.locator('.row.active').innerText()).toContain('активный');
      expect(await o.page.locator('.backdrop').evaluate((e) => getComputedStyle(e).zIndex)).toBe('60');
      await shot(o.page, 'accounts-dialog');
      await o.page.keyboard.press('Escape');
      await o.page.locator('.backdrop').waitFor({ state: 'detached' });
    } finally {
      await o.context.close();
    }
  });

  it('a click on the overlay closes it, a click in the modal does not', async () => {
    const o = await open('accounts', `{ ${AFTER} }`, `{ accounts: ${accounts}, accountsDialogOpen: true }`);
    try {
      await o.page.locator('.modal-title').click();
      expect(await o.page.locator('.backdrop').count()).toBe(1);
      await o.page.mouse.click(20, 20);
      await o.page.locator('.backdrop').waitFor({ state: 'detached' });
    } finally {
      await o.context.close();
    }
  });
});

describe('profile screen in Chromium', () => {
  const user = (profile: string) =>
    `{ user: { userId: 'u1', username: 'steve', uuid: '11111111-2222-3333-4444-555555555555', permissions: [], profile: ${profile} }, accounts: ${accounts} }`;

  it('a real skin render, 1 234 hours, one inactive privilege under "0 активны"', async () => {
    const o = await open(
      'profile',
      `{ ${AFTER}, get_skin_textures: { skin: null, cape: null, model: null }, get_account_skin: null }`,
      user(
        `{ playtimeHours: 1234, lastServer: 'Выживание', registeredAt: '2024-03-05', privileges: [{ id: 'vip', name: 'VIP', active: false, until: new Date(Date.now() + 10.5 * 86400000).toISOString(), description: 'Цветной ник' }] }`,
      ),
    );
    try {
      const img = o.page.getByAltText('Скин');
      await img.waitFor({ timeout: 30000 });
      expect(await img.evaluate((e) => [getComputedStyle(e).imageRendering, (e as HTMLImageElement).naturalWidth, e.getBoundingClientRect().width])).toEqual([
        'pixelated',
        352,
        176,
      ]);
      expect(await o.page.getByText('1 234 часов').count()).toBe(1);
      await o.page.getByText('0 активны').waitFor();
      expect(await o.page.locator('.priv').count()).toBe(1);
      expect(await o.page.locator('.priv .days-badge').innerText()).toBe('11 дней');
      await shot(o.page, 'profile');
      expect(o.problems).toEqual([]);
    } finally {
      await o.context.close();
    }
  });

  it('without privileges the "Группа" block, and a failed skin reads "скин недоступен"', async () => {
    const o = await open('profile', `{ ${AFTER} }`, user('null'));
    try {
      await o.page.getByText('скин недоступен').waitFor();
      await o.page.getByText('Игрок').waitFor();
      expect(await o.page.locator('.tile').count()).toBe(1);
      await shot(o.page, 'profile-plain');
    } finally {
      await o.context.close();
    }
  });
});
