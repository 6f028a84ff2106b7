// The main window's "Повторить" for saved accounts the keyring kept closed.
// Apart from keyring.svelte.ts, which the boot window loads: the boot view
// needs none of the sign-in code this pulls in.

import { callCommand, errorText } from '../ipc';
import { clearError, showError } from '../store/app.svelte';
import { loadAccounts } from './accounts';
import { isStoreAway, Keyring } from './keyring.svelte';
import { onLoggedIn } from './signin';

/** Asks for the saved session again, which opens the keyring's prompt again. */
export async function retryKeyring(): Promise<void> {
  clearError();
  let me;
  try {
    me = await callCommand('get_me');
  } catch (error) {
    Keyring.storeClosed = isStoreAway(errorText(error));
    if (!Keyring.storeClosed) showError(errorText(error));
    return;
  }
  Keyring.storeClosed = false;
  if (me !== null) await onLoggedIn(me);
  else await loadAccounts();
}
