// The keyring's unlock prompt as the native side reports it
// (launcher://keyring): while it is open the boot view says so, since the
// session check waits for the player's answer there. Also whether the saved
// accounts could not be opened, for the main window's notice.

import { listen } from '../ipc';

export type KeyringState = 'prompting' | 'unlocked' | 'locked' | null;

export const kKeyringPrompting = 'Разблокировка связки ключей — введите пароль в её окне';
/** The beginning of the native side's text for an account store it could not open. */
export const kStoreAwayPrefix = 'хранилище ключей (keyring)';

/** `storeClosed`: the saved accounts could not be opened (the keyring stayed locked or does not answer). */
export const Keyring = $state<{ state: KeyringState; storeClosed: boolean }>({ state: null, storeClosed: false });

/** Whether a rejection's text says the account store could not be opened. */
export function isStoreAway(text: string): boolean {
  return text.startsWith(kStoreAwayPrefix);
}

/** Follows the keyring's prompt; resolves once subscribed (nothing outside the shell). */
export async function followKeyring(): Promise<void> {
  try {
    await listen('launcher://keyring', (p) => {
      Keyring.state = p.state;
    });
  } catch {
    // No shell: no keyring to follow.
  }
}
