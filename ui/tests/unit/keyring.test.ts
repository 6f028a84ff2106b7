import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Keyring } from '../../src/actions/keyring.svelte';
import { startUi } from '../../src/actions/start';
import { AppStore } from '../../src/store/app.svelte';
import KeyringNotice from '../../src/views/auth/KeyringNotice.svelte';
import { signedInReplies, SIGNED_IN_USER } from '../signed-in';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { callNames, resetStore, settle } from './store-reset';

const AWAY = 'хранилище ключей (keyring) закрыто или не отвечает: не удалось получить ключ шифрования из keychain';

beforeEach(() => {
  resetStore();
  Keyring.storeClosed = false;
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
});

describe('saved accounts the keyring kept closed', () => {
  it('are no signed-out start: the notice says the keyring is locked, and "Повторить" signs in once it opens', async () => {
    let open = false;
    const shell = installFakeShell({
      replies: signedInReplies(SIGNED_IN_USER, {
        get_me: () => (open ? SIGNED_IN_USER : Promise.reject(AWAY)),
        list_accounts: () => (open ? [] : Promise.reject(AWAY)),
      }),
    });
    await startUi();
    await settle();
    expect(AppStore.user).toBeNull();
    expect(AppStore.error).toBeNull();
    expect(Keyring.storeClosed).toBe(true);
    render(KeyringNotice);
    expect(screen.getByText('Связка ключей заблокирована')).toBeTruthy();
    // Dismissed again: the notice stays.
    await fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await settle();
    expect(Keyring.storeClosed).toBe(true);
    open = true;
    await fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await settle();
    expect(Keyring.storeClosed).toBe(false);
    expect(AppStore.user?.username).toBe(SIGNED_IN_USER.username);
    expect(callNames(shell).filter((n) => n === 'get_me').length).toBe(3);
    expect(document.querySelector('.keyring-notice')).toBeNull();
  });
});
