// The page's session follows the native side's: a refusal for want of a
// session asks for the current user, and only a missing one signs the page out.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadProfiles } from '../../src/actions/catalogue';
import { followSessionEnd } from '../../src/actions/session-end';
import { onLoggedIn } from '../../src/actions/signin';
import { watchSessionGone } from '../../src/ipc';
import { AppStore } from '../../src/store/app.svelte';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { aUser, callNames, resetStore, settle } from './store-reset';

beforeEach(() => {
  resetStore();
  followSessionEnd();
});

afterEach(() => {
  watchSessionGone(null);
  removeFakeShell();
});

describe('a refusal for want of a session', () => {
  it.each([
    ['has none', null, null],
    ['still has the user', aUser, 'u1'],
  ])('when the native side %s, leaves the page with that user', async (_, me, userId) => {
    const shell = installFakeShell({
      replies: { list_profiles: { error: 'нужен вход: витрина профилей доступна по сессии' }, get_me: me, list_accounts: [] },
    });
    AppStore.user = aUser;
    await loadProfiles();
    await settle();
    await settle();
    expect(AppStore.user?.userId ?? null).toBe(userId);
    expect(callNames(shell).filter((n) => n === 'get_me')).toEqual(['get_me']);
    if (userId === null) expect(AppStore.toasts.map((t) => t.title)).toEqual(['Сессия истекла']);
  });
});

describe('a successful sign-in', () => {
  it('clears the sign-in error shown before it', async () => {
    installFakeShell({
      replies: { list_profiles: [], list_accounts: [], get_skin_textures: null, get_stale_files: { instances: [], extraDirs: [], totalBytes: 0 } },
    });
    AppStore.error = 'код: invalid';
    await onLoggedIn(aUser);
    expect(AppStore.error).toBe(null);
  });
});
