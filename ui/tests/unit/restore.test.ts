import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { restoreRunningGames } from '../../src/actions/restore';
import { decodeReply } from '../../src/ipc/replies';
import { AppStore, ensureSession } from '../../src/store/app.svelte';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { resetStore, settle } from './store-reset';

const STARTED = Date.UTC(2026, 0, 1, 9, 0, 0);

beforeEach(() => {
  resetStore();
});
afterEach(() => {
  removeFakeShell();
});

describe('a page loaded again while games run', () => {
  it('shows each running game with its start and opens the first one’s launch panel', async () => {
    installFakeShell({
      replies: {
        list_running_games: [
          { clientId: 'alpha', startedAt: STARTED },
          { clientId: 'beta', startedAt: null },
        ],
      },
    });
    await restoreRunningGames();
    await settle();
    expect(AppStore.sessions.alpha.phase).toBe('running');
    expect(AppStore.sessions.alpha.startedAt).toBe(STARTED);
    expect(AppStore.sessions.beta.phase).toBe('running');
    expect(AppStore.sessions.beta.startedAt).not.toBeNull();
    expect(AppStore.route).toBe('launch');
    expect(AppStore.selected).toBe('alpha');
  });

  it.each([
    ['a session the page follows', 'syncing'],
    ['a game whose end came first', 'exited'],
  ] as const)('leaves %s as it is', async (_name, phase) => {
    installFakeShell({ replies: { list_running_games: [{ clientId: 'alpha', startedAt: STARTED }] } });
    ensureSession('alpha').phase = phase;
    await restoreRunningGames();
    expect(AppStore.sessions.alpha.phase).toBe(phase);
    expect(AppStore.route).toBe('clients');
  });

  it('keeps the player where they are when the reply fails or lists nothing', async () => {
    installFakeShell({ replies: { list_running_games: [] } });
    await restoreRunningGames();
    installFakeShell({ replies: {} });
    await restoreRunningGames();
    expect(AppStore.route).toBe('clients');
    expect(Object.keys(AppStore.sessions)).toEqual([]);
  });
});

describe('list_running_games reply', () => {
  it('keeps well-formed rows once each, a start of another kind as null', () => {
    expect(
      decodeReply('list_running_games', [
        { clientId: 'a', startedAt: 5 },
        { clientId: 'a', startedAt: 6 },
        { clientId: 7 },
        { clientId: 'b', startedAt: '5' },
        'x',
      ]),
    ).toEqual([
      { clientId: 'a', startedAt: 5 },
      { clientId: 'b', startedAt: null },
    ]);
    expect(() => decodeReply('list_running_games', {})).toThrow();
  });
});
