import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  beginAddAccount,
  cancelAddAccount,
  communitySiteUrl,
  onLoggedIn,
  openLink,
  passwordLogin,
  reopenLoginPage,
  resetMfa,
  sendMfa,
  startDeviceLogin,
  stopDeviceLogin,
  submitMfaCode,
  submitUserCode,
  switchToTotp,
} from '../../src/actions/signin';
import { AppStore } from '../../src/store/app.svelte';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { aUser, callNames, resetStore } from './store-reset';

const other = { userId: 'u2', username: 'alex', uuid: '00000000-0000-0000-0000-000000000002', permissions: [] };
const T0 = Date.UTC(2026, 0, 10, 12, 0, 0);

// Replies of everything a completed sign-in asks for afterwards.
const afterSignIn = { list_profiles: [], list_accounts: [], get_skin_textures: { error: 'нужен вход' } };

function shell(replies: Record<string, unknown>): FakeShell {
  return installFakeShell({ replies: { ...afterSignIn, ...replies } });
}

function polls(s: FakeShell, name: string): number {
  return callNames(s).filter((n) => n === name).length;
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  resetStore();
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cancelAddAccount();
  removeFakeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('communitySiteUrl', () => {
  const region = (apiUrl: string, selected: boolean) => ({ id: 'r', name: 'r', apiUrl, dlUrl: '', online: true, pingMs: 1, selected });
  it.each([
    ['no mirror', [], 'https://orvalis.invalid'],
    ['no selected mirror', [region('http://127.0.0.1:41705/api/v1', false)], 'https://orvalis.invalid'],
    ['the selected mirror (the demo server)', [region('http://127.0.0.1:41705/api/v1', true)], 'http://127.0.0.1:41705/site'],
    ['a mirror address that is no URL', [region('nope', true)], 'https://orvalis.invalid'],
  ])('without a build setting, with %s: %s', (_name, regions, url) => {
    AppStore.regions = regions;
    expect(communitySiteUrl()).toBe(url);
  });
});

describe('passwordLogin', () => {
  it('a confirmed reply signs the user in and loads what follows', async () => {
    const s = shell({ auth_password_login: { status: 'confirmed', user: aUser } });
    AppStore.error = 'old';
    AppStore.accountsDialogOpen = true;
    await passwordLogin('steve', ' pass ');
    expect(s.calls[0]).toEqual({ name: 'auth_password_login', args: { username: 'steve', password: ' pass ' } });
    expect(AppStore.user).toEqual(aUser);
    expect(AppStore.error).toBeNull();
    expect(AppStore.accountsDialogOpen).toBe(false);
    expect([...AppStore.console]).toEqual(['вход выполнен: steve']);
    expect(callNames(s)).toEqual(expect.arrayContaining(['get_skin_textures', 'list_profiles', 'list_accounts']));
  });

  it.each([
    [{ status: 'invalid' }, 'неверный логин или пароль'],
    [{ status: 'locked' }, 'вход: locked'],
    [{ status: 'confirmed' }, 'вход: confirmed'],
    [{ status: 'mfa' }, 'вход: mfa'],
  ])('reply %j sets "%s"', async (reply, text) => {
    shell({ auth_password_login: reply });
    await passwordLogin('steve', 'x');
    expect(AppStore.error).toBe(text);
    expect(AppStore.user).toBeNull();
  });

  it('a rejection sets its text', async () => {
    shell({ auth_password_login: { error: 'на этом устройстве уже 5 аккаунтов' } });
    await passwordLogin('steve', 'x');
    expect(AppStore.error).toBe('на этом устройстве уже 5 аккаунтов');
  });

  it('"mfa" with only an authenticator opens the code card and sends nothing', async () => {
    const s = shell({ auth_password_login: { status: 'mfa', mfaToken: 'tok', channels: [{ type: 'totp', hint: '' }] } });
    await passwordLogin('steve', 'x');
    expect(AppStore.mfa).toEqual({ token: 'tok', channels: [{ type: 'totp', hint: '' }] });
    expect(AppStore.mfaMode).toBe('totp');
    expect(callNames(s)).toEqual(['auth_password_login']);
  });

  it('"mfa" without channels gives an empty list and the code card', async () => {
    shell({ auth_password_login: { status: 'mfa', mfaToken: 'tok' } });
    await passwordLogin('steve', 'x');
    expect(AppStore.mfa).toEqual({ token: 'tok', channels: [] });
    expect(AppStore.mfaMode).toBe('totp');
  });

  it('"mfa" with telegram and totp sends to telegram at once, then polls every 2 s', async () => {
    const s = shell({
      auth_password_login: { status: 'mfa', mfaToken: 'tok', channels: [{ type: 'totp' }, { type: 'telegram', hint: '@st' }] },
      auth_mfa_send: { status: 'sent', expiresInSec: 300 },
      auth_mfa_poll: { status: 'pending' },
    });
    await passwordLogin('steve', 'x');
    expect(s.calls[1]).toEqual({ name: 'auth_mfa_send', args: { mfaToken: 'tok', channel: 'telegram' } });
    expect(AppStore.mfaMode).toBe('social');
    expect(AppStore.mfaChannel).toBe('telegram');
    expect(AppStore.mfaWaiting).toBe(true);
    expect(AppStore.mfaSentAt).toBe(T0);
    expect(AppStore.mfaExpiresAt).toBe(T0 + 300_000);
    await vi.advanceTimersByTimeAsync(1999);
    expect(polls(s, 'auth_mfa_poll')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls(s, 'auth_mfa_poll')).toBe(1);
    expect(s.calls.at(-1)).toEqual({ name: 'auth_mfa_poll', args: { mfaToken: 'tok' } });
    await vi.advanceTimersByTimeAsync(4000);
    expect(polls(s, 'auth_mfa_poll')).toBe(3);
  });
});

describe('browser sign-in', () => {
  it('without an interval polls every 2 s from one period after the start; 600 s lifetime', async () => {
    const s = shell({
      auth_start: { requestId: 'r1', userCode: 'ABCD-1234', loginUrl: 'https://site.invalid/device', expiresInSec: 600 },
      auth_poll: { status: 'pending' },
    });
    await startDeviceLogin();
    expect(AppStore.authCode).toBe('ABCD-1234');
    expect(AppStore.authLoginUrl).toBe('https://site.invalid/device');
    expect(AppStore.authExpiresAt).toBe(T0 + 600_000);
    await vi.advanceTimersByTimeAsync(1999);
    expect(polls(s, 'auth_poll')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.calls.at(-1)).toEqual({ name: 'auth_poll', args: { requestId: 'r1' } });
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_poll')).toBe(4);
  });

  it.each([
    [0, 0, null, 2000],
    [undefined, undefined, null, 2000],
    [5, 120, T0 + 120_000, 5000],
  ])('interval %s and lifetime %s: expiry %s, period %s ms', async (interval, lifetime, expiresAt, period) => {
    const s = shell({
      auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u', expiresInSec: lifetime, pollIntervalSec: interval },
      auth_poll: { status: 'pending' },
    });
    await startDeviceLogin();
    expect(AppStore.authExpiresAt).toBe(expiresAt);
    await vi.advanceTimersByTimeAsync(period - 1);
    expect(polls(s, 'auth_poll')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls(s, 'auth_poll')).toBe(1);
  });

  it('ticks do not wait for replies', async () => {
    const s = shell({ auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' }, auth_poll: () => new Promise(() => {}) });
    await startDeviceLogin();
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_poll')).toBe(3);
  });

  it('a confirmed poll signs in and stops the poll', async () => {
    const s = shell({ auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' }, auth_poll: { status: 'confirmed', user: aUser } });
    await startDeviceLogin();
    await vi.advanceTimersByTimeAsync(2000);
    expect(AppStore.user).toEqual(aUser);
    expect(AppStore.authCode).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls(s, 'auth_poll')).toBe(1);
  });

  it('"expired" clears the device fields and sets its text; a rejection sets the rejection text', async () => {
    shell({ auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' }, auth_poll: { status: 'expired' } });
    await startDeviceLogin();
    await vi.advanceTimersByTimeAsync(2000);
    expect(AppStore.error).toBe('заявка истекла — попробуйте снова');
    expect(AppStore.authCode).toBeNull();
    const s = shell({ auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' }, auth_poll: { error: 'нет сети' } });
    await startDeviceLogin();
    await vi.advanceTimersByTimeAsync(2000);
    expect(AppStore.error).toBe('нет сети');
    expect(AppStore.authCode).toBeNull();
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_poll')).toBe(1);
  });

  it('a deep-link sign-in meanwhile stops the poll, and a late "expired" changes nothing', async () => {
    let answer: (v: unknown) => void = () => {};
    const s = shell({
      auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' },
      auth_poll: () => new Promise((resolve) => (answer = resolve)),
    });
    await startDeviceLogin();
    await vi.advanceTimersByTimeAsync(2000);
    await onLoggedIn(aUser);
    answer({ status: 'expired' });
    await flush();
    expect(AppStore.error).toBeNull();
    expect(AppStore.user).toEqual(aUser);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls(s, 'auth_poll')).toBe(1);
  });

  it('in add mode the poll keeps running with a user signed in, until its own confirmation', async () => {
    let status: unknown = { status: 'pending' };
    const s = shell({ auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' }, auth_poll: () => status });
    AppStore.user = aUser;
    beginAddAccount();
    await startDeviceLogin();
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_poll')).toBe(3);
    expect(AppStore.authCode).toBe('C');
    status = { status: 'confirmed', user: other };
    await vi.advanceTimersByTimeAsync(2000);
    expect(AppStore.user).toEqual(other);
    expect(AppStore.addingAccount).toBe(false);
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_poll')).toBe(4);
  });

  it('a second start replaces the first timer', async () => {
    const s = shell({ auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' }, auth_poll: { status: 'pending' } });
    await Promise.all([startDeviceLogin(), startDeviceLogin()]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(polls(s, 'auth_poll')).toBe(2);
    stopDeviceLogin();
    await vi.advanceTimersByTimeAsync(4000);
    expect(polls(s, 'auth_poll')).toBe(2);
  });

  it('a rejected start sets its text and starts no poll', async () => {
    const s = shell({ auth_start: { error: 'сервер недоступен' } });
    await startDeviceLogin();
    expect(AppStore.error).toBe('сервер недоступен');
    expect(AppStore.authCode).toBeNull();
    await vi.advanceTimersByTimeAsync(4000);
    expect(callNames(s)).toEqual(['auth_start']);
  });

  it('a typed code is trimmed, keeps the poll and the old error when not confirmed', async () => {
    const s = shell({
      auth_start: { requestId: 'r', userCode: 'C', loginUrl: 'u' },
      auth_poll: { status: 'pending' },
      auth_submit_code: { status: 'pending' },
    });
    await startDeviceLogin();
    AppStore.error = 'earlier';
    await submitUserCode('  ab-12 ');
    expect(s.calls.at(-1)).toEqual({ name: 'auth_submit_code', args: { userCode: 'ab-12' } });
    expect(AppStore.error).toBe('код: ещё не подтверждён — подождите и повторите');
    await vi.advanceTimersByTimeAsync(2000);
    expect(polls(s, 'auth_poll')).toBe(1);
  });

  it('a confirmed typed code signs in', async () => {
    shell({ auth_submit_code: { status: 'confirmed', user: aUser } });
    await submitUserCode('x');
    expect(AppStore.user).toEqual(aUser);
  });

  it('reopenLoginPage opens the page only when there is one', async () => {
    const s = shell({ open_external: null });
    await reopenLoginPage();
    expect(s.calls).toEqual([]);
    AppStore.authLoginUrl = 'https://site.invalid/device';
    await reopenLoginPage();
    expect(s.calls).toEqual([{ name: 'open_external', args: { url: 'https://site.invalid/device' } }]);
  });
});

describe('second factor', () => {
  function withMfa(replies: Record<string, unknown>): FakeShell {
    const s = shell(replies);
    AppStore.mfa = {
      token: 'tok',
      channels: [
        { type: 'telegram', hint: '' },
        { type: 'totp', hint: '' },
      ],
    };
    return s;
  }

  it.each([
    [{ status: 'denied' }, 'Запрос отклонён в мессенджере (code: MFA_DENIED)', true],
    [{ status: 'expired' }, 'запрос подтверждения истёк — войдите заново', false],
    [{ error: 'нет сети' }, 'нет сети', true],
  ])('poll %j: error "%s", second factor kept %s, poll stopped', async (reply, text, kept) => {
    const s = withMfa({ auth_mfa_send: { status: 'sent' }, auth_mfa_poll: reply });
    await sendMfa('telegram');
    expect(AppStore.mfaExpiresAt).toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(AppStore.error).toBe(text);
    expect(AppStore.mfaWaiting).toBe(false);
    expect(AppStore.mfa !== null).toBe(kept);
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_mfa_poll')).toBe(1);
  });

  it('a send that is not accepted clears the second factor', async () => {
    const s = withMfa({ auth_mfa_send: { status: 'expired' } });
    await sendMfa('telegram');
    expect(AppStore.error).toBe('запрос 2FA истёк — войдите заново (code: DEVICE_CODE_EXPIRED)');
    expect(AppStore.mfa).toBeNull();
    await vi.advanceTimersByTimeAsync(4000);
    expect(callNames(s)).toEqual(['auth_mfa_send']);
  });

  it('a rejected send ends the wait and starts no poll', async () => {
    const s = withMfa({ auth_mfa_send: { error: 'слишком часто' } });
    await sendMfa('vk');
    expect(AppStore.error).toBe('слишком часто');
    expect(AppStore.mfaWaiting).toBe(false);
    expect(AppStore.mfaChannel).toBe('vk');
    await vi.advanceTimersByTimeAsync(4000);
    expect(callNames(s)).toEqual(['auth_mfa_send']);
  });

  it('a second send stops the earlier poll; switchToTotp stops it too', async () => {
    const s = withMfa({ auth_mfa_send: { status: 'sent' }, auth_mfa_poll: { status: 'pending' } });
    await sendMfa('telegram');
    await sendMfa('vk');
    await vi.advanceTimersByTimeAsync(2000);
    expect(polls(s, 'auth_mfa_poll')).toBe(1);
    switchToTotp();
    expect(AppStore.mfaMode).toBe('totp');
    expect(AppStore.mfaWaiting).toBe(false);
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_mfa_poll')).toBe(1);
  });

  it('a tick that finds no second factor stops the poll; resetMfa leaves the error', async () => {
    const s = withMfa({ auth_mfa_send: { status: 'sent' }, auth_mfa_poll: { status: 'pending' } });
    await sendMfa('telegram');
    AppStore.mfa = null;
    await vi.advanceTimersByTimeAsync(6000);
    expect(polls(s, 'auth_mfa_poll')).toBe(0);
    AppStore.error = 'reason';
    resetMfa();
    expect(AppStore.error).toBe('reason');
    expect([AppStore.mfaMode, AppStore.mfaChannel, AppStore.mfaSentAt, AppStore.mfaExpiresAt]).toEqual([null, null, null, null]);
  });

  it('a confirmed poll signs in', async () => {
    withMfa({ auth_mfa_send: { status: 'sent' }, auth_mfa_poll: { status: 'confirmed', user: aUser } });
    await sendMfa('telegram');
    await vi.advanceTimersByTimeAsync(2000);
    expect(AppStore.user).toEqual(aUser);
    expect(AppStore.mfa).toBeNull();
  });

  it.each([
    [{ status: 'invalid' }, 'Неверный код подтверждения. Осталось попыток: 0 (code: MFA_INVALID_CODE)', true],
    [{ status: 'invalid', attemptsLeft: 2 }, 'Неверный код подтверждения. Осталось попыток: 2 (code: MFA_INVALID_CODE)', true],
    [{ status: 'expired' }, 'код 2FA истёк — войдите заново', false],
    [{ error: 'нет сети' }, 'нет сети', true],
  ])('code reply %j: "%s"', async (reply, text, kept) => {
    const s = withMfa({ auth_mfa_code: reply });
    await submitMfaCode('123456');
    expect(s.calls).toEqual([{ name: 'auth_mfa_code', args: { mfaToken: 'tok', code: '123456' } }]);
    expect(AppStore.error).toBe(text);
    expect(AppStore.mfa !== null).toBe(kept);
  });

  it('without a pending second factor, send and code call nothing', async () => {
    const s = shell({ auth_mfa_send: { status: 'sent' }, auth_mfa_code: { status: 'invalid' } });
    await sendMfa('telegram');
    await submitMfaCode('123456');
    expect(s.calls).toEqual([]);
  });
});

describe('add mode, links and onLoggedIn', () => {
  it('beginAddAccount closes the dialog and clears the error; cancel leaves add mode', () => {
    AppStore.accountsDialogOpen = true;
    AppStore.error = 'x';
    beginAddAccount();
    expect([AppStore.accountsDialogOpen, AppStore.error, AppStore.addingAccount]).toEqual([false, null, true]);
    AppStore.error = 'y';
    AppStore.authCode = 'C';
    cancelAddAccount();
    expect([AppStore.addingAccount, AppStore.error, AppStore.authCode]).toEqual([false, null, null]);
  });

  it('openLink sends the URL; a rejection sets its text', async () => {
    const s = shell({ open_external: { error: 'разрешены только http(s)-ссылки' } });
    await openLink('file:///etc/passwd');
    expect(s.calls).toEqual([{ name: 'open_external', args: { url: 'file:///etc/passwd' } }]);
    expect(AppStore.error).toBe('разрешены только http(s)-ссылки');
  });

  it('onLoggedIn ends every flow, leaves add mode and closes the accounts dialog', async () => {
    shell({});
    AppStore.addingAccount = true;
    AppStore.accountsDialogOpen = true;
    AppStore.mfa = { token: 't', channels: [] };
    AppStore.mfaMode = 'totp';
    AppStore.authCode = 'C';
    await onLoggedIn(aUser);
    expect(AppStore.addingAccount).toBe(false);
    expect(AppStore.accountsDialogOpen).toBe(false);
    expect(AppStore.mfa).toBeNull();
    expect(AppStore.mfaMode).toBeNull();
    expect(AppStore.authCode).toBeNull();
    expect(AppStore.user).toEqual(aUser);
  });
});
