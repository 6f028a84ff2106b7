import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  accountHead,
  loadAccounts,
  loadSkin,
  logout,
  refreshMe,
  recheckPermissions,
  removeAccount,
  switchAccount,
  viewerModel,
} from '../../src/actions/accounts';
import type { AccountRow, SessionUser } from '../../src/ipc';
import { sessionUser } from '../../src/ipc/replies';
import { activePrivileges, topPrivilege } from '../../src/lib/ids';
import { idMap } from '../../src/store/id-map';
import { AppStore } from '../../src/store/app.svelte';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { aUser, callNames, resetStore, settle } from './store-reset';

const bob: SessionUser = { userId: 'u2', username: 'bob', uuid: 'uuid-2', permissions: [] };

function row(user: SessionUser, active: boolean, expired = false): AccountRow {
  return { userId: user.userId, username: user.username, uuid: user.uuid, active, expired };
}

beforeEach(() => {
  resetStore();
  AppStore.heads = idMap();
  AppStore.skin = { uuid: null, head: null, render: null, failed: false };
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

describe('logout', () => {
  it('with another stored account switches to it and reloads the list and the profiles', async () => {
    const s = installFakeShell({ replies: { auth_logout: bob, list_accounts: [row(bob, true)], list_profiles: [], get_account_skin: null } });
    AppStore.user = aUser;
    AppStore.profiles = [{ id: 'a', name: 'A', chain: [] }];
    await logout();
    expect(AppStore.user).toEqual(bob);
    expect([...AppStore.console]).toEqual(['переключено на bob']);
    expect(callNames(s).slice(0, 3)).toEqual(['auth_logout', 'list_accounts', 'get_account_skin']);
    expect(callNames(s)).toContain('list_profiles');
  });

  it('answered null clears the session, logs it and loads no profiles', async () => {
    const s = installFakeShell({ replies: { auth_logout: null, list_accounts: [] } });
    AppStore.user = aUser;
    AppStore.profiles = [{ id: 'a', name: 'A', chain: [] }];
    await logout();
    expect(AppStore.user).toBeNull();
    expect(AppStore.profiles).toEqual([]);
    expect([...AppStore.console]).toEqual(['сессия очищена']);
    expect(callNames(s)).toEqual(['auth_logout', 'list_accounts']);
  });

  it('a rejection changes nothing and shows nothing', async () => {
    installFakeShell({ replies: { auth_logout: { error: 'boom' } } });
    AppStore.user = aUser;
    await logout();
    expect(AppStore.user).toEqual(aUser);
    expect(AppStore.error).toBeNull();
  });
});

describe('loadAccounts and heads', () => {
  it('stores the rows; a rejection gives an empty list without a message', async () => {
    installFakeShell({ replies: { list_accounts: { error: 'boom' } } });
    AppStore.accounts = [row(aUser, true)];
    await loadAccounts();
    expect(AppStore.accounts).toEqual([]);
    expect(AppStore.error).toBeNull();
  });

  it('walks the accounts one at a time, marks null before each fetch, and fetches each head once', async () => {
    const asked: string[] = [];
    const s = installFakeShell({
      replies: {
        list_accounts: [row(aUser, true), row(bob, false)],
        get_account_skin: (args: { userId: string }) => {
          asked.push(args.userId);
          // No head is drawn in a DOM without a canvas: null either way.
          return args.userId === 'u1' ? null : { error: 'нет скина' };
        },
      },
    });
    await loadAccounts();
    expect(AppStore.heads).toEqual({ [aUser.uuid]: null });
    await settle();
    await settle();
    expect(asked).toEqual(['u1', 'u2']);
    expect(AppStore.heads).toEqual({ [aUser.uuid]: null, 'uuid-2': null });
    await loadAccounts();
    await settle();
    expect(callNames(s).filter((n) => n === 'get_account_skin')).toHaveLength(2);
  });

  it("takes the signed-in player's head without asking", async () => {
    const s = installFakeShell({ replies: { list_accounts: [row(aUser, true)] } });
    AppStore.skin = { uuid: aUser.uuid, head: 'data:image/png;base64,HEAD', render: null, failed: false };
    await loadAccounts();
    expect(AppStore.heads[aUser.uuid]).toBe('data:image/png;base64,HEAD');
    expect(callNames(s)).toEqual(['list_accounts']);
  });

  it('accountHead: the stored head, else the player head of that uuid, else null', () => {
    AppStore.heads = { a: 'data:a', b: null };
    AppStore.skin = { uuid: 'b', head: 'data:b', render: null, failed: false };
    expect(accountHead('a')).toBe('data:a');
    expect(accountHead('b')).toBe('data:b');
    expect(accountHead('c')).toBeNull();
  });
});

describe('switchAccount', () => {
  it('"ok" makes the user the page\'s, closes the dialog and reloads', async () => {
    const s = installFakeShell({
      replies: { switch_account: { status: 'ok', user: bob }, list_accounts: [], list_profiles: [], get_skin_textures: { error: 'x' } },
    });
    AppStore.user = aUser;
    AppStore.accountsDialogOpen = true;
    AppStore.error = 'old';
    await switchAccount('u2');
    expect(AppStore.user).toEqual(bob);
    expect(AppStore.accountsDialogOpen).toBe(false);
    expect(AppStore.error).toBeNull();
    expect([...AppStore.console]).toEqual(['переключено на bob']);
    expect(callNames(s)).toEqual(expect.arrayContaining(['switch_account', 'get_skin_textures', 'list_profiles', 'list_accounts']));
  });

  it('"expired" switches the store back to the previous account, reloads the list and shows the toast', async () => {
    const s = installFakeShell({
      replies: {
        switch_account: (args: { userId: string }) => (args.userId === 'u2' ? { status: 'expired' } : { status: 'ok', user: aUser }),
        list_accounts: [row(aUser, true), row(bob, false, true)],
        get_account_skin: null,
      },
    });
    AppStore.user = aUser;
    await switchAccount('u2');
    expect(s.calls.slice(0, 3)).toEqual([
      { name: 'switch_account', args: { userId: 'u2' } },
      { name: 'switch_account', args: { userId: 'u1' } },
      { name: 'list_accounts', args: {} },
    ]);
    expect(AppStore.user).toEqual(aUser);
    expect(AppStore.toasts).toEqual([{ id: expect.any(Number), kind: 'gold', title: 'Сессия истекла', sub: 'войдите в этот аккаунт заново' }]);
  });

  it('"expired" with a failed switch back signs the page out', async () => {
    installFakeShell({
      replies: { switch_account: (a: { userId: string }) => (a.userId === 'u2' ? { status: 'expired' } : { error: 'нет такого аккаунта' }), list_accounts: [] },
    });
    AppStore.user = aUser;
    await switchAccount('u2');
    expect(AppStore.user).toBeNull();
    expect(AppStore.toasts).toHaveLength(1);
  });

  it('a rejection sets its text', async () => {
    installFakeShell({ replies: { switch_account: { error: 'нет такого аккаунта' } } });
    AppStore.user = aUser;
    await switchAccount('zz');
    expect(AppStore.error).toBe('нет такого аккаунта');
    expect(AppStore.user).toEqual(aUser);
  });
});

describe('removeAccount', () => {
  it('removing an account that is not active only reloads the list', async () => {
    const s = installFakeShell({ replies: { remove_account: aUser, list_accounts: [row(aUser, true)], get_account_skin: null } });
    AppStore.user = aUser;
    AppStore.accounts = [row(aUser, true), row(bob, false)];
    AppStore.profiles = [{ id: 'a', name: 'A', chain: [] }];
    await removeAccount('u2');
    expect(AppStore.user).toEqual(aUser);
    expect(AppStore.profiles).toHaveLength(1);
    expect(callNames(s).slice(0, 2)).toEqual(['remove_account', 'list_accounts']);
  });

  it('removing the active account with none following resets the skin and signs out', async () => {
    installFakeShell({ replies: { remove_account: null, list_accounts: [] } });
    AppStore.user = aUser;
    AppStore.accounts = [row(aUser, true)];
    AppStore.skin = { uuid: aUser.uuid, head: 'data:h', render: 'data:r', failed: false };
    await removeAccount('u1');
    expect(AppStore.user).toBeNull();
    expect(AppStore.profiles).toEqual([]);
    expect(AppStore.skin).toEqual({ uuid: '', head: null, render: null, failed: false });
  });

  it('a rejection sets its text and reloads nothing', async () => {
    const s = installFakeShell({ replies: { remove_account: { error: 'нет такого аккаунта' } } });
    await removeAccount('u9');
    expect(AppStore.error).toBe('нет такого аккаунта');
    expect(callNames(s)).toEqual(['remove_account']);
  });
});

describe('refreshMe and recheckPermissions', () => {
  it('an unchanged record reloads nothing', async () => {
    const s = installFakeShell({ replies: { refresh_me: { ...aUser, skinUrl: 'https://s/1.png' } } });
    AppStore.user = { ...aUser, skinUrl: 'https://s/1.png' };
    await refreshMe();
    await settle();
    expect(callNames(s)).toEqual(['refresh_me']);
  });

  it('a new skinUrl reloads the skin forced, even with a render for that uuid', async () => {
    const s = installFakeShell({ replies: { refresh_me: { ...aUser, skinUrl: 'https://s/2.png' }, get_skin_textures: { error: 'нужен вход' } } });
    AppStore.user = { ...aUser, skinUrl: 'https://s/1.png' };
    AppStore.skin = { uuid: aUser.uuid, head: 'data:h', render: 'data:r', failed: false };
    await refreshMe();
    await settle();
    expect(callNames(s)).toEqual(['refresh_me', 'get_skin_textures']);
  });

  it('changed permissions reload the profiles, and recheckPermissions then the features', async () => {
    const s = installFakeShell({
      replies: { refresh_me: { ...aUser, permissions: ['vip'] }, list_profiles: [], get_features: { groups: [], features: [] } },
    });
    AppStore.user = aUser;
    AppStore.selected = 'c';
    await recheckPermissions();
    expect(callNames(s)).toEqual(['refresh_me', 'list_profiles', 'get_features']);
  });

  it('null, a rejection, or no user change nothing', async () => {
    const s = installFakeShell({ replies: { refresh_me: null } });
    await refreshMe();
    expect(s.calls).toEqual([]);
    AppStore.user = aUser;
    await refreshMe();
    expect(AppStore.user).toEqual(aUser);
    installFakeShell({ replies: { refresh_me: { error: 'boom' } } });
    await refreshMe();
    expect(AppStore.user).toEqual(aUser);
    expect(AppStore.error).toBeNull();
  });
});

describe('loadSkin', () => {
  it('get_skin_textures rejected: failed, no head', async () => {
    installFakeShell({ replies: { get_skin_textures: { error: 'нужен вход' } } });
    AppStore.user = aUser;
    await loadSkin();
    expect(AppStore.skin).toEqual({ uuid: aUser.uuid, head: null, render: null, failed: true });
    expect(AppStore.heads).toEqual({});
  });

  it('a failed skin is not loaded again unless forced; one load per uuid at a time', async () => {
    let answer: (v: unknown) => void = () => {};
    const s = installFakeShell({ replies: { get_skin_textures: () => new Promise((r) => (answer = r)) } });
    AppStore.user = aUser;
    const first = loadSkin();
    await loadSkin(true);
    expect(callNames(s)).toEqual(['get_skin_textures']);
    answer(null);
    await first;
    expect(AppStore.skin.failed).toBe(true);
    void loadSkin();
    expect(callNames(s)).toHaveLength(1);
  });

  it('a reply for a player who is no longer signed in is dropped', async () => {
    let answer: (v: unknown) => void = () => {};
    installFakeShell({ replies: { get_skin_textures: () => new Promise((r) => (answer = r)) } });
    AppStore.user = aUser;
    const load = loadSkin();
    AppStore.user = bob;
    AppStore.skin = { uuid: bob.uuid, head: 'data:b', render: 'data:r', failed: false };
    answer({ skin: null, cape: null, model: null });
    await load;
    expect(AppStore.skin).toEqual({ uuid: bob.uuid, head: 'data:b', render: 'data:r', failed: false });
  });

  it('without a user does nothing', async () => {
    const s = installFakeShell({ replies: {} });
    await loadSkin();
    expect(s.calls).toEqual([]);
  });
});

describe('privileges and models', () => {
  // The user as its reply decoder reads it.
  const withPrivileges = (privileges: unknown): SessionUser | null => sessionUser({ ...aUser, profile: { privileges } });

  it.each([
    [
      'the higher priority',
      [
        { id: 'a', priority: 1 },
        { id: 'b', priority: 5 },
      ],
      'b',
    ],
    [
      'the earlier of equal priorities',
      [
        { id: 'a', priority: 2 },
        { id: 'b', priority: 2 },
      ],
      'a',
    ],
    ['a missing priority as 0', [{ id: 'a', priority: -1 }, { id: 'b' }], 'b'],
    [
      'a priority that is no number as 0',
      [
        { id: 'a', priority: '9' },
        { id: 'b', priority: 1 },
      ],
      'b',
    ],
    [
      'only active: false as inactive',
      [
        { id: 'a', active: false, priority: 9 },
        { id: 'b', active: null },
      ],
      'b',
    ],
    ['none when all are inactive', [{ id: 'a', active: false }], null],
    ['none when privileges are no list', { id: 'a' }, null],
    ['entries that are no objects left out', ['x', 3, { id: 'b' }], 'b'],
  ])('topPrivilege takes %s', (_, privileges, id) => {
    expect(topPrivilege(withPrivileges(privileges))?.id ?? null).toBe(id);
  });

  it('topPrivilege of null, or a profile that is no object, is null', () => {
    expect(topPrivilege(null)).toBeNull();
    expect(topPrivilege(sessionUser({ ...aUser, profile: 'x' }))).toBeNull();
    expect(activePrivileges({ ...aUser })).toEqual([]);
  });

  it.each([
    ['slim', 'slim'],
    ['classic', 'default'],
    [null, 'auto-detect'],
    ['wide', 'auto-detect'],
  ])('model %s is drawn as %s', (model, expected) => {
    expect(viewerModel(model)).toBe(expected);
  });
});
