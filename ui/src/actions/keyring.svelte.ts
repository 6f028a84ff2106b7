// The keyring's unlock prompt as the native side reports it
// (launcher://keyring): while it is open the boot view says so, since the
// session check waits for the player's answer there.

import { listen } from '../ipc';

export type KeyringState = 'prompting' | 'unlocked' | 'locked' | null;

export const kKeyringPrompting = 'Разблокировка связки ключей — введите пароль в её окне';

export const Keyring = $state<{ state: KeyringState }>({ state: null });

/** Follows the keyring's prompt; resolves once subscribed (nothing outside the shell). */
export async function followKeyring(): Promise<void> {
  try {
    await listen('launcher://keyring', (p) => {
      const state = p.state;
      Keyring.state = state === 'prompting' || state === 'unlocked' || state === 'locked' ? state : null;
    });
  } catch {
    // No shell: no keyring to follow.
  }
}
