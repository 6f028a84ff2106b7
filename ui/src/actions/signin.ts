// The sign-in flows of the main window (password with a second factor, the
// browser sign-in with its poll or a typed code), the end of every sign-in,
// add mode, and the page's way to open a web address.

import { callCommand, errorText, type AuthStart, type LoginResult, type MfaSend, type SessionUser } from '../ipc';
import { selectedRegion } from '../lib/ids';
import { AppStore, clearError, logLauncher, showError } from '../store/app.svelte';
import { wallNow } from '../store/clock';
import { loadAccounts, loadSkin } from './accounts';
import { loadProfiles } from './catalogue';

/** The community web site's base address as the build sets it (ORVALIS_COMMUNITY_SITE_URL); empty when unset. */
const kBuiltSiteUrl: string = String(import.meta.env.ORVALIS_COMMUNITY_SITE_URL || '').replace(/\/+$/, '');
/** The site's placeholder when neither the build nor a selected mirror names one. */
export const kNoSiteUrl = 'https://orvalis.invalid';

/**
 * The community web site's base address: the build setting; without one, the
 * pages under "/site" of the selected mirror's server (the demo server
 * serves them), so a build made for the demo links to pages that exist.
 */
export function communitySiteUrl(): string {
  if (kBuiltSiteUrl !== '') return kBuiltSiteUrl;
  const region = selectedRegion(AppStore.regions);
  if (region === null) return kNoSiteUrl;
  try {
    const origin = new URL(region.apiUrl).origin;
    return origin.startsWith('http') ? `${origin}/site` : kNoSiteUrl;
  } catch {
    return kNoSiteUrl;
  }
}

export const DEFAULT_POLL_MS = 2000;
export const MFA_POLL_MS = 2000;

// Increased by every completed sign-in: a device poll started under an older
// count has been overtaken by another path (deep link, typed code, or the
// sign-in of add mode), whoever is signed in.
let signIns = 0;
// Each browser sign-in started, and each stop, takes a new number; replies
// for an older number are dropped.
let deviceRun = 0;
let deviceTimer: ReturnType<typeof setInterval> | null = null;
let mfaRun = 0;
let mfaTimer: ReturnType<typeof setInterval> | null = null;

function confirmedUser(reply: LoginResult): SessionUser | null {
  return reply.status === 'confirmed' ? (reply.user ?? null) : null;
}

function lifetimeEnd(seconds: number | null): number | null {
  return seconds !== null && seconds !== 0 ? wallNow() + seconds * 1000 : null;
}

/**
 * Sends one sign-in step with the error line cleared: a failure shows its
 * text and a confirmed user is signed in (both answer null); any other reply
 * comes back for its caller to read.
 */
async function signInStep(send: () => Promise<LoginResult>): Promise<LoginResult | null> {
  clearError();
  let reply: LoginResult;
  try {
    reply = await send();
  } catch (error) {
    showError(errorText(error));
    return null;
  }
  const user = confirmedUser(reply);
  if (user) {
    await onLoggedIn(user);
    return null;
  }
  return reply;
}

export async function passwordLogin(login: string, password: string): Promise<void> {
  const reply = await signInStep(() => callCommand('auth_password_login', { username: login, password }));
  if (reply === null) return;
  const status = reply.status;
  if (status === 'mfa' && reply.mfaToken !== undefined) {
    const channels = reply.channels ?? [];
    AppStore.mfa = { token: reply.mfaToken, channels };
    const messenger = channels.find((c) => c.type !== 'totp');
    if (messenger) await sendMfa(messenger.type);
    else AppStore.mfaMode = 'totp';
    return;
  }
  showError(status === 'invalid' ? 'неверный логин или пароль' : `вход: ${status}`);
}

export async function startDeviceLogin(): Promise<void> {
  clearError();
  const run = ++deviceRun;
  let start: AuthStart;
  try {
    start = await callCommand('auth_start');
  } catch (error) {
    if (run === deviceRun) showError(errorText(error));
    return;
  }
  if (run !== deviceRun) return;
  if (deviceTimer !== null) clearInterval(deviceTimer);
  deviceTimer = null;
  AppStore.authCode = start.userCode;
  AppStore.authLoginUrl = start.loginUrl;
  AppStore.authExpiresAt = lifetimeEnd(start.expiresInSec);
  const seconds = start.pollIntervalSec;
  const period = seconds !== null && seconds > 0 ? seconds * 1000 : DEFAULT_POLL_MS;
  const requestId = start.requestId;
  const count = signIns;
  // False once this sign-in is stopped, replaced or overtaken; the first two drop the reply unseen.
  const current = (): boolean => {
    if (run !== deviceRun) return false;
    if (count !== signIns) {
      stopDeviceLogin();
      return false;
    }
    return true;
  };
  deviceTimer = setInterval(() => {
    if (!current()) return;
    callCommand('auth_poll', { requestId }).then(
      async (poll) => {
        if (!current()) return;
        const user = confirmedUser(poll);
        if (user) await onLoggedIn(user);
        else if (poll.status === 'expired') {
          stopDeviceLogin();
          showError('заявка истекла — попробуйте снова');
        }
      },
      (error: string) => {
        if (!current()) return;
        stopDeviceLogin();
        showError(errorText(error));
      },
    );
  }, period);
}

export function stopDeviceLogin(): void {
  deviceRun++;
  if (deviceTimer !== null) clearInterval(deviceTimer);
  deviceTimer = null;
  AppStore.authCode = null;
  AppStore.authLoginUrl = null;
  AppStore.authExpiresAt = null;
}

/** The player's "Отмена": the native side takes no sign-in link for this request any more. */
export function cancelDeviceLogin(): void {
  stopDeviceLogin();
  callCommand('auth_cancel').catch(() => {});
}

export async function reopenLoginPage(): Promise<void> {
  if (AppStore.authLoginUrl) await openLink(AppStore.authLoginUrl);
}

/** A user code's answer in the player's words; a status of no known kind stays as it came. */
const kCodeStatusWords: Record<string, string> = {
  invalid: 'неверный — проверьте его и введите снова',
  expired: 'истёк — начните вход заново',
  pending: 'ещё не подтверждён — подождите и повторите',
  denied: 'отклонён',
};

export function codeStatusText(status: string): string {
  return `код: ${kCodeStatusWords[status] ?? status}`;
}

export async function submitUserCode(code: string): Promise<void> {
  let reply: LoginResult;
  try {
    reply = await callCommand('auth_submit_code', { userCode: code.trim() });
  } catch (error) {
    showError(errorText(error));
    return;
  }
  const user = confirmedUser(reply);
  if (user) await onLoggedIn(user);
  else showError(codeStatusText(reply.status));
}

function stopMfaPoll(): void {
  mfaRun++;
  if (mfaTimer !== null) clearInterval(mfaTimer);
  mfaTimer = null;
}

export async function sendMfa(channel: string): Promise<void> {
  const mfa = AppStore.mfa;
  if (mfa === null) return;
  stopMfaPoll();
  const run = mfaRun;
  clearError();
  AppStore.mfaMode = 'social';
  AppStore.mfaChannel = channel;
  AppStore.mfaWaiting = true;
  let reply: MfaSend;
  try {
    reply = await callCommand('auth_mfa_send', { mfaToken: mfa.token, channel });
  } catch (error) {
    if (run !== mfaRun) return;
    AppStore.mfaWaiting = false;
    showError(errorText(error));
    return;
  }
  // A later send, a switch to the code or a reset has taken over.
  if (run !== mfaRun) return;
  if (reply.status !== 'sent') {
    resetMfa();
    showError('запрос 2FA истёк — войдите заново (code: DEVICE_CODE_EXPIRED)');
    return;
  }
  AppStore.mfaSentAt = wallNow();
  AppStore.mfaExpiresAt = lifetimeEnd(reply.expiresInSec);
  const timer = setInterval(() => {
    const pending = AppStore.mfa;
    if (pending === null) {
      stop();
      return;
    }
    // A reply that comes after the player left this wait (the code form, a
    // new confirmation, the password form) is dropped unseen.
    callCommand('auth_mfa_poll', { mfaToken: pending.token }).then(
      async (poll) => {
        if (run !== mfaRun) return;
        const user = confirmedUser(poll);
        const status = poll.status;
        if (user) await onLoggedIn(user);
        else if (status === 'denied') {
          stop();
          AppStore.mfaWaiting = false;
          showError('Запрос отклонён в мессенджере (code: MFA_DENIED)');
        } else if (status === 'expired') {
          resetMfa();
          showError('запрос подтверждения истёк — войдите заново');
        }
      },
      (error: string) => {
        if (run !== mfaRun) return;
        stop();
        AppStore.mfaWaiting = false;
        showError(errorText(error));
      },
    );
  }, MFA_POLL_MS);
  mfaTimer = timer;
  function stop(): void {
    clearInterval(timer);
    if (mfaTimer === timer) mfaTimer = null;
  }
}

export function switchToTotp(): void {
  stopMfaPoll();
  clearError();
  AppStore.mfaMode = 'totp';
  AppStore.mfaWaiting = false;
}

export async function submitMfaCode(code: string): Promise<void> {
  const mfa = AppStore.mfa;
  if (mfa === null) return;
  const reply = await signInStep(() => callCommand('auth_mfa_code', { mfaToken: mfa.token, code }));
  if (reply === null) return;
  if (reply.status === 'invalid') {
    const left = reply.attemptsLeft ?? 0;
    showError(`Неверный код подтверждения. Осталось попыток: ${left} (code: MFA_INVALID_CODE)`);
    return;
  }
  resetMfa();
  showError('код 2FA истёк — войдите заново');
}

export function resetMfa(): void {
  stopMfaPoll();
  AppStore.mfa = null;
  AppStore.mfaMode = null;
  AppStore.mfaChannel = null;
  AppStore.mfaExpiresAt = null;
  AppStore.mfaSentAt = null;
  AppStore.mfaWaiting = false;
}

export async function openLink(url: string): Promise<void> {
  try {
    await callCommand('open_external', { url });
  } catch (error) {
    showError(errorText(error));
  }
}

export async function onLoggedIn(user: SessionUser): Promise<void> {
  signIns++;
  stopDeviceLogin();
  resetMfa();
  AppStore.addingAccount = false;
  AppStore.accountsDialogOpen = false;
  // A refusal shown before (a code typed in and refused) is no longer true.
  clearError();
  AppStore.user = user;
  logLauncher(`вход выполнен: ${user.username}`);
  void loadSkin();
  await Promise.all([loadProfiles(), loadAccounts()]);
}

export function beginAddAccount(): void {
  AppStore.accountsDialogOpen = false;
  clearError();
  AppStore.addingAccount = true;
}

export function cancelAddAccount(): void {
  cancelDeviceLogin();
  resetMfa();
  AppStore.addingAccount = false;
  clearError();
}
