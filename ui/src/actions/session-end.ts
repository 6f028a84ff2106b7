// The page's signed-in state follows the native side's session. Whenever a
// native answer says the session may be gone (a command refused for want of
// one, the active account listed as expired, a refresh that gives no user),
// the native side is asked for the current user once; when it has none, the
// page goes to the sign-in screen at once, with the account listed as
// expired, instead of greeting a player whose session has ended.

import { callCommand, watchSessionGone } from '../ipc';
import type { AccountRow } from '../ipc';
import { AppStore, logLauncher, showToast } from '../store/app.svelte';
import { loadAccounts } from './accounts';

export const kSessionEndedTitle = 'Сессия истекла';
export const kSessionEndedLine = 'войдите в этот аккаунт заново';

let checking: Promise<void> | null = null;

/** Asks the native side whether the page's user still has a session; ends the page's session when not. */
export function checkSession(): Promise<void> {
  if (AppStore.user === null) return Promise.resolve();
  checking ??= (async () => {
    const was = AppStore.user;
    let me;
    try {
      me = await callCommand('get_me');
    } catch {
      return;
    }
    if (me !== null || AppStore.user === null || AppStore.user.userId !== was?.userId) return;
    await endSession();
  })().finally(() => (checking = null));
  return checking;
}

/** Whether the account list says that the page's own account has expired. */
export function activeExpired(accounts: readonly AccountRow[]): boolean {
  const user = AppStore.user;
  return user !== null && accounts.some((a) => a.active === true && a.expired === true && a.userId === user.userId);
}

/** The page's session has ended: the sign-in screen shows, and the account list is read again. */
export async function endSession(): Promise<void> {
  if (AppStore.user === null) return;
  logLauncher(`сессия ${AppStore.user.username} истекла`);
  AppStore.user = null;
  AppStore.profiles = [];
  AppStore.profilesLoaded = false;
  AppStore.addingAccount = false;
  AppStore.accountsDialogOpen = false;
  showToast('gold', kSessionEndedTitle, kSessionEndedLine);
  await loadAccounts();
}

/** From now on, every refusal for want of a session checks the session. */
export function followSessionEnd(): void {
  watchSessionGone((command) => {
    if (command !== 'get_me') void checkSession();
  });
}
