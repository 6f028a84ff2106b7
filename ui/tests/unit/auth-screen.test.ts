import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cancelAddAccount } from '../../src/actions/signin';
import { decodeReply } from '../../src/ipc/replies';
import { AppStore } from '../../src/store/app.svelte';
import AuthScreen from '../../src/views/auth/AuthScreen.svelte';
import { clockText, codeCells, codeDigits, lifetimePercent, resendCooldown } from '../../src/views/auth/auth-view';
import { greeting } from '../../src/views/common/greeting';
import { signedInReplies } from '../signed-in';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { aUser, callNames, resetStore } from './store-reset';

const T0 = new Date(2026, 0, 10, 14, 0, 0).getTime();
function shell(replies: Record<string, unknown> = {}): FakeShell {
  // Signed out until a sign-in in the test; what a completed sign-in asks next is answered as for any signed-in window.
  return installFakeShell({ replies: signedInReplies(null, replies) });
}

const flush = () => vi.advanceTimersByTimeAsync(0);

function alertText(): string {
  const alert = screen.getByRole('alert');
  return `${alert.querySelector('.auth-error-title')!.textContent} | ${alert.querySelector('.auth-error-text')!.textContent}`;
}

function argsOf(s: FakeShell, name: string): unknown[] {
  return s.calls.filter((c) => c.name === name).map((c) => c.args);
}

beforeEach(() => {
  resetStore();
  cancelAddAccount();
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cancelAddAccount();
  removeFakeShell();
  document.body.innerHTML = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('sign-in display rules', () => {
  it.each([
    [0, 'Добрый день'],
    [4, 'Добрый день'],
    [5, 'Доброе утро'],
    [11, 'Доброе утро'],
    [12, 'Добрый день'],
    [17, 'Добрый день'],
    [18, 'Добрый вечер'],
    [23, 'Добрый вечер'],
  ])('hour %i greets with %s', (hour, text) => {
    expect(greeting(hour)).toBe(text);
  });

  it.each([
    ['a1b2c3d4', ['A', '1', 'B', '2', '·', 'C', '3', 'D', '4']],
    ['abc-def', ['A', 'B', 'C', '·', 'D', 'E', 'F']],
    ['AB-12', ['A', 'B', '1', '2']],
    ['ab c-d', ['A', 'B', 'C', 'D']],
    ['1234567', ['1', '2', '3', '·', '4', '5', '6', '7']],
    ['ж!', []],
  ])('code %s shows %j', (code, cells) => {
    expect(codeCells(code)).toEqual(cells);
  });

  it.each([
    [600_000, '10:00', 100],
    [300_999, '5:00', 100],
    [245_000, '4:05', 245 / 3],
    [9_000, '0:09', 3],
    [500, '0:00', 0],
    [-5_000, '0:00', 0],
  ])('%i ms before the end reads %s with a %d%% bar', (ms, text, percent) => {
    const s = Math.max(0, Math.floor(ms / 1000));
    expect(clockText(s)).toBe(text);
    expect(lifetimePercent(s)).toBeCloseTo(percent, 5);
  });

  it.each([
    [null, 0, 0],
    [0, 0, 30],
    [0, 999, 30],
    [0, 1000, 29],
    [0, 29_000, 1],
    [0, 30_000, 0],
    [0, 90_000, 0],
  ])('sent at %s, now %i: cool-down %i', (sent, now, left) => {
    expect(resendCooldown(sent, now)).toBe(left);
  });

  it.each([
    ['12a34 5678', '123456'],
    ['12345', '12345'],
    ['abc', ''],
    ['٣1', '1'],
    ['0000000', '000000'],
  ])('the authenticator field keeps %j as %j', (typed, kept) => {
    expect(codeDigits(typed)).toBe(kept);
  });
});

describe('AuthScreen: which card', () => {
  it.each([
    ['password', {}, 'Войти через браузер'],
    ['device', { authCode: 'abc-def' }, 'Открыть браузер снова'],
    ['messenger', { mfa: { token: 't', channels: [{ type: 'telegram', hint: '@s' }] }, mfaMode: 'social' }, 'Подтверждение входа'],
    ['totp', { mfa: { token: 't', channels: [{ type: 'totp', hint: '' }] }, mfaMode: 'totp' }, 'Google Authenticator · 6 цифр'],
    ['messenger over device', { authCode: 'abc-def', mfa: { token: 't', channels: [] }, mfaMode: null }, 'Подтверждение входа'],
    ['authenticator over device', { authCode: 'abc-def', mfa: { token: 't', channels: [] }, mfaMode: 'totp' }, 'Код из приложения'],
  ])('%s', (_name, state, marker) => {
    shell();
    Object.assign(AppStore, state);
    render(AuthScreen);
    expect(screen.getByText(marker)).toBeTruthy();
    expect(document.querySelectorAll('.auth-card').length).toBe(1);
  });

  it.each([
    [{}, 'Добрый день', 'Войдите в аккаунт Orvalis'],
    [{ addingAccount: true }, 'Добавить аккаунт', 'Новый аккаунт станет активным'],
    [{ addingAccount: true, mfa: { token: 't', channels: [] }, mfaMode: 'totp' }, 'Ещё один шаг', 'Подтвердите, что это вы'],
  ])('heading for %j', (state, title, sub) => {
    shell();
    Object.assign(AppStore, state);
    render(AuthScreen);
    expect(screen.getByRole('heading').textContent).toBe(title);
    expect(document.querySelector('.auth-sub')!.textContent).toContain(sub);
  });

  it('the greeting follows the hour at which the screen was made, not the current one', async () => {
    vi.setSystemTime(new Date(2026, 0, 10, 17, 59, 50).getTime());
    shell();
    render(AuthScreen);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(screen.getByRole('heading').textContent).toBe('Добрый день');
  });
});

describe('AuthScreen: password form', () => {
  it('Войти needs a trimmed login and a password; the login is trimmed, the password sent as typed', async () => {
    const s = shell({ auth_password_login: { status: 'invalid' } });
    render(AuthScreen);
    const button = screen.getByRole('button', { name: 'Войти' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText('Логин или e-mail'), { target: { value: '   ' } });
    await fireEvent.input(screen.getByLabelText('Пароль'), { target: { value: ' pw ' } });
    expect(button.disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText('Логин или e-mail'), { target: { value: ' steve ' } });
    expect(button.disabled).toBe(false);
    await fireEvent.click(button);
    await flush();
    expect(argsOf(s, 'auth_password_login')).toEqual([{ username: 'steve', password: ' pw ' }]);
    expect(screen.getByRole('alert').textContent).toContain('Не удалось войти');
    expect(screen.getByRole('alert').textContent).toContain('неверный логин или пароль');
    // The fields survive the failed attempt.
    expect((screen.getByLabelText('Логин или e-mail') as HTMLInputElement).value).toBe(' steve ');
    expect((screen.getByLabelText('Пароль') as HTMLInputElement).value).toBe(' pw ');
  });

  it('reads "Входим…" and is disabled while busy; Enter submits once', async () => {
    let answer!: (v: unknown) => void;
    const s = shell({ auth_password_login: () => new Promise((r) => (answer = r)) });
    render(AuthScreen);
    await fireEvent.input(screen.getByLabelText('Логин или e-mail'), { target: { value: 'steve' } });
    await fireEvent.input(screen.getByLabelText('Пароль'), { target: { value: 'pw' } });
    await fireEvent.submit(screen.getByLabelText('Пароль').closest('form')!);
    await flush();
    const busy = screen.getByRole('button', { name: 'Входим…' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await fireEvent.submit(busy.closest('form')!);
    await flush();
    expect(argsOf(s, 'auth_password_login').length).toBe(1);
    answer({ status: 'confirmed', user: aUser });
    await flush();
    expect(AppStore.user?.username).toBe('steve');
  });

  it('a rejected call shows its text as text, never as markup', async () => {
    shell({ auth_password_login: { error: '<b>сеть</b>' } });
    render(AuthScreen);
    await fireEvent.input(screen.getByLabelText('Логин или e-mail'), { target: { value: 'a' } });
    await fireEvent.input(screen.getByLabelText('Пароль'), { target: { value: 'b' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Войти' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('<b>сеть</b>');
    expect(screen.getByRole('alert').querySelector('b')).toBeNull();
  });
});

describe('AuthScreen: device card', () => {
  it('counts down each second from 10:00, the bar full until 300 s remain, and stops at 0:00', async () => {
    shell({ auth_start: { requestId: 'r', userCode: 'a1b2c3d4', loginUrl: 'https://x.invalid/l', expiresInSec: 600, pollIntervalSec: 1000 } });
    render(AuthScreen);
    await fireEvent.click(screen.getByRole('button', { name: 'Войти через браузер' }));
    await flush();
    const cells = [...document.querySelectorAll('.code-cells > span')].map((c) => c.textContent);
    expect(cells).toEqual(['A', '1', 'B', '2', '·', 'C', '3', 'D', '4']);
    expect(document.querySelector('.code-sep')).toBeTruthy();
    expect(screen.getByText('действует ещё 10:00')).toBeTruthy();
    const fill = () => (document.querySelector('.code-progress .bar-fill') as HTMLElement).style.width;
    expect(fill()).toBe('100%');
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByText('действует ещё 9:59')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(299_000);
    expect(screen.getByText('действует ещё 5:00')).toBeTruthy();
    expect(fill()).toBe('100%');
    await vi.advanceTimersByTimeAsync(150_000);
    expect(screen.getByText('действует ещё 2:30')).toBeTruthy();
    expect(fill()).toBe('50%');
    await vi.advanceTimersByTimeAsync(200_000);
    expect(screen.getByText('действует ещё 0:00')).toBeTruthy();
    // The screen never ends the request by itself.
    expect(AppStore.authCode).toBe('a1b2c3d4');
  });

  it.each([[0], [undefined]])('with a lifetime of %s there is no countdown', async (expiresInSec) => {
    shell({ auth_start: { requestId: 'r', userCode: 'AB-12', loginUrl: 'https://x.invalid/l', expiresInSec, pollIntervalSec: 1000 } });
    render(AuthScreen);
    await fireEvent.click(screen.getByRole('button', { name: 'Войти через браузер' }));
    await flush();
    expect(document.querySelectorAll('.code-cell').length).toBe(4);
    expect(document.querySelector('.code-sep')).toBeNull();
    expect(document.querySelector('.code-progress')).toBeNull();
    expect(screen.queryByText(/действует ещё/)).toBeNull();
  });

  it('Применить needs a code and sends it trimmed; a refusal shows under "Ошибка входа"; Отмена returns to the form', async () => {
    const s = shell({ auth_submit_code: { status: 'pending' } });
    AppStore.authCode = 'abc-def';
    render(AuthScreen);
    const apply = screen.getByRole('button', { name: 'Применить' }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    await fireEvent.input(screen.getByPlaceholderText('XXX-XXX'), { target: { value: '  ' } });
    expect(apply.disabled).toBe(true);
    await fireEvent.input(screen.getByPlaceholderText('XXX-XXX'), { target: { value: ' qwe-rty ' } });
    await fireEvent.click(apply);
    await flush();
    expect(argsOf(s, 'auth_submit_code')).toEqual([{ userCode: 'qwe-rty' }]);
    expect(alertText()).toBe('Ошибка входа | код: ещё не подтверждён — подождите и повторите');
    await fireEvent.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(screen.getByRole('button', { name: 'Войти' })).toBeTruthy();
    expect(AppStore.authCode).toBeNull();
  });

  it('Открыть браузер снова opens the request page again', async () => {
    const s = shell({ open_external: null });
    Object.assign(AppStore, { authCode: 'abc', authLoginUrl: 'https://x.invalid/login?c=1' });
    render(AuthScreen);
    await fireEvent.click(screen.getByRole('button', { name: 'Открыть браузер снова' }));
    await flush();
    expect(argsOf(s, 'open_external')).toEqual([{ url: 'https://x.invalid/login?c=1' }]);
  });
});

describe('AuthScreen: messenger card', () => {
  const channels = [{ type: 'telegram', hint: '@steve' }, { type: 'vk', hint: 42 }, { type: 'max' }, { hint: 'no type' }, { type: 'totp', hint: '' }];

  it('names the channels, marks the last one used, and counts the resend cool-down from 0:30', async () => {
    const s = shell({
      auth_password_login: { status: 'mfa', mfaToken: 'tok', channels },
      auth_mfa_send: { status: 'sent', expiresInSec: 120 },
      auth_mfa_poll: { status: 'pending' },
    });
    render(AuthScreen);
    await fireEvent.input(screen.getByLabelText('Логин или e-mail'), { target: { value: 'steve' } });
    await fireEvent.input(screen.getByLabelText('Пароль'), { target: { value: 'pw' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Войти' }));
    await flush();
    expect(argsOf(s, 'auth_mfa_send')).toEqual([{ mfaToken: 'tok', channel: 'telegram' }]);
    const buttons = [...document.querySelectorAll('.channel')];
    expect(buttons.map((b) => b.querySelector('.channel-name')!.textContent)).toEqual(['Telegram', 'ВКонтакте', 'max']);
    // A hint that is not text is not shown.
    expect(buttons.map((b) => b.querySelector('.channel-hint')?.textContent ?? null)).toEqual(['@steve', null, null]);
    expect(buttons.map((b) => b.classList.contains('on'))).toEqual([true, false, false]);
    expect(screen.getByText('Ждём подтверждения в Telegram')).toBeTruthy();
    expect(screen.getByText('Запрос истечёт через 2:00')).toBeTruthy();
    const resend = screen.getByRole('button', { name: 'Отправить снова' }) as HTMLButtonElement;
    expect(screen.getByText('Сообщение не пришло? Отправим ещё раз через 0:30')).toBeTruthy();
    expect(resend.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(29_000);
    expect(screen.getByText('Сообщение не пришло? Отправим ещё раз через 0:01')).toBeTruthy();
    expect(resend.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(screen.getByText('Сообщение не пришло?')).toBeTruthy();
    expect(resend.disabled).toBe(false);
    await fireEvent.click(buttons[1]);
    await flush();
    expect(argsOf(s, 'auth_mfa_send').at(-1)).toEqual({ mfaToken: 'tok', channel: 'vk' });
    expect(document.querySelector('.channel.on .channel-name')!.textContent).toBe('ВКонтакте');
    expect(screen.getByText('Сообщение не пришло? Отправим ещё раз через 0:30')).toBeTruthy();
  });

  it('without a totp channel there is no "Код из приложения"; a channel list that is not a list is empty', () => {
    shell();
    // The channels as the sign-in reply's decoder reads a list that is not a list.
    const { channels } = decodeReply('auth_password_login', { status: 'mfa', mfaToken: 't', channels: 'telegram' });
    Object.assign(AppStore, { mfa: { token: 't', channels: channels ?? [] }, mfaMode: 'social' });
    render(AuthScreen);
    expect(document.querySelectorAll('.channel').length).toBe(0);
    expect(screen.queryByRole('button', { name: 'Код из приложения' })).toBeNull();
    expect(screen.getByText('Сообщение не пришло?')).toBeTruthy();
  });

  it('a denial shows under "Подтверждение не прошло"; Отмена goes back to the form', async () => {
    shell({ auth_mfa_send: { status: 'sent' }, auth_mfa_poll: { status: 'denied' } });
    AppStore.mfa = { token: 'tok', channels: [{ type: 'telegram', hint: '' }] };
    render(AuthScreen);
    const { sendMfa } = await import('../../src/actions/signin');
    await sendMfa('telegram');
    await vi.advanceTimersByTimeAsync(2000);
    expect(alertText()).toBe('Подтверждение не прошло | Запрос отклонён в мессенджере (code: MFA_DENIED)');
    await fireEvent.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(screen.getByRole('button', { name: 'Войти' })).toBeTruthy();
  });
});

describe('AuthScreen: authenticator card', () => {
  function totp(channels: unknown[]): FakeShell {
    const s = shell({ auth_mfa_send: { status: 'sent' }, auth_mfa_poll: { status: 'pending' }, auth_mfa_code: { status: 'invalid', attemptsLeft: 2 } });
    Object.assign(AppStore, { mfa: { token: 'tok', channels }, mfaMode: 'totp' });
    render(AuthScreen);
    return s;
  }
  const field = () => screen.getByLabelText('Код из приложения') as HTMLInputElement;

  it('its field is numeric, a one-time code of at most 6, and keeps only the first six digits', async () => {
    const s = totp([{ type: 'totp', hint: '' }]);
    expect([field().inputMode, field().autocomplete, field().maxLength]).toEqual(['numeric', 'one-time-code', 6]);
    const confirm = screen.getByRole('button', { name: 'Подтвердить' }) as HTMLButtonElement;
    await fireEvent.input(field(), { target: { value: '12a34' } });
    expect(field().value).toBe('1234');
    const cells = () => [...document.querySelectorAll('.totp-cell')];
    expect(cells().map((c) => c.textContent)).toEqual(['1', '2', '3', '4', '·', '·']);
    expect(cells().map((c) => c.classList.contains('filled'))).toEqual([true, true, true, true, false, false]);
    await fireEvent.input(field(), { target: { value: '12345' } });
    expect(confirm.disabled).toBe(true);
    await fireEvent.input(field(), { target: { value: '12a34 5678' } });
    expect(field().value).toBe('123456');
    expect(confirm.disabled).toBe(false);
    await flush();
    // Six digits do not submit by themselves.
    expect(argsOf(s, 'auth_mfa_code')).toEqual([]);
    await fireEvent.click(confirm);
    await flush();
    expect(argsOf(s, 'auth_mfa_code')).toEqual([{ mfaToken: 'tok', code: '123456' }]);
    expect(alertText()).toBe('Неверный код подтверждения | Неверный код подтверждения. Осталось попыток: 2 (code: MFA_INVALID_CODE)');
  });

  it('a press on the cells focuses the field', async () => {
    totp([{ type: 'totp', hint: '' }]);
    await fireEvent.click(document.querySelector('.totp-cell')!);
    expect(document.activeElement).toBe(field());
  });

  it('Назад without a messenger returns to the password form and clears the digits', async () => {
    const s = totp([{ type: 'totp', hint: '' }]);
    await fireEvent.input(field(), { target: { value: '123' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Назад' }));
    expect(screen.getByRole('button', { name: 'Войти' })).toBeTruthy();
    expect(callNames(s)).not.toContain('auth_mfa_send');
  });

  it('Назад with a messenger sends to the first one, then cards switch back and forth', async () => {
    const s = totp([
      { type: 'totp', hint: '' },
      { type: 'vk', hint: '' },
      { type: 'telegram', hint: '' },
    ]);
    await fireEvent.input(field(), { target: { value: '123' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Назад' }));
    await flush();
    expect(argsOf(s, 'auth_mfa_send')).toEqual([{ mfaToken: 'tok', channel: 'vk' }]);
    expect(screen.getByText('Подтверждение входа')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Код из приложения' }));
    expect(document.querySelectorAll('.totp-cell.filled').length).toBe(0);
    await fireEvent.click(screen.getByRole('button', { name: 'Назад' }));
    await flush();
    expect(argsOf(s, 'auth_mfa_send').at(-1)).toEqual({ mfaToken: 'tok', channel: 'vk' });
    await fireEvent.click(document.querySelectorAll('.channel')[1]);
    await fireEvent.click(screen.getByRole('button', { name: 'Код из приложения' }));
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Назад' }));
    await flush();
    // The channel asked last wins over the first one.
    expect(argsOf(s, 'auth_mfa_send').at(-1)).toEqual({ mfaToken: 'tok', channel: 'telegram' });
  });
});

describe('AuthScreen: bar and footer', () => {
  it.each([
    [[], 'зеркало', true, null],
    [[{ id: 'ru', name: 'Россия', online: false, pingMs: null, selected: true }], 'Россия', true, null],
    [[{ id: 'ru', name: 'Россия', online: true, pingMs: 42, selected: true }], 'Россия', false, '42 мс'],
    [[{ id: 'ru', name: 'Россия', online: true, pingMs: 42, selected: false }], 'зеркало', true, null],
  ])('regions %j: %s, offline %s, ping %s', async (regions, name, offline, ping) => {
    shell();
    AppStore.regions = regions as typeof AppStore.regions;
    render(AuthScreen);
    const button = screen.getByTitle('Выбрать зеркало');
    expect(button.textContent).toContain(name);
    expect(button.querySelector('.dot')!.classList.contains('offline')).toBe(offline);
    expect(button.querySelector('.ping-ms')?.textContent ?? null).toBe(ping);
    await fireEvent.click(button);
    expect(AppStore.mirrorDialogOpen).toBe(true);
    AppStore.mirrorDialogOpen = false;
  });

  it('the refresh button reloads the regions; the back button shows only in add mode and leaves it', async () => {
    const s = shell({ list_regions: [] });
    AppStore.version = '0.3.1';
    render(AuthScreen);
    expect(screen.queryByTitle('Назад')).toBeNull();
    expect(document.querySelector('.auth-bar .version')!.textContent).toBe('0.3.1');
    await fireEvent.click(screen.getByTitle('Обновить список зеркал'));
    expect(callNames(s)).toContain('list_regions');
    AppStore.addingAccount = true;
    await flush();
    await fireEvent.click(screen.getByTitle('Назад'));
    expect(AppStore.addingAccount).toBe(false);
  });

  it('the footer names the site host and opens its register page', async () => {
    const s = shell({ open_external: null });
    render(AuthScreen);
    const link = screen.getByRole('button', { name: 'Зарегистрироваться на orvalis.invalid' });
    expect(link.parentElement!.textContent).toContain('Нет аккаунта? ');
    await fireEvent.click(link);
    await flush();
    expect(argsOf(s, 'open_external')).toEqual([{ url: 'https://orvalis.invalid/register' }]);
  });

  it("a build without a site address links to the selected mirror's server, where the demo serves the page", async () => {
    const s = shell({ open_external: null });
    AppStore.regions = [{ id: 'local', name: 'Локальный сервер', apiUrl: 'http://127.0.0.1:41705/api/v1', dlUrl: '', online: true, pingMs: 1, selected: true }];
    render(AuthScreen);
    await fireEvent.click(screen.getByRole('button', { name: 'Зарегистрироваться на 127.0.0.1' }));
    await flush();
    expect(argsOf(s, 'open_external')).toEqual([{ url: 'http://127.0.0.1:41705/site/register' }]);
  });
});
