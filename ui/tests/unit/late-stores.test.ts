// Replies that come after a newer request's, for every store a reply writes:
// pins, memory, launcher settings, regions, accounts. The first request's
// reply is held until the second has been answered; the store must then
// show what the newer request (the player's last change) set.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { loadAccounts } from '../../src/actions/accounts';
import { saveLauncherSettings, setClientMemory, togglePin } from '../../src/actions/catalogue';
import { loadRegions, selectRegion } from '../../src/actions/regions';
import type { RegionRow } from '../../src/ipc';
import { AppStore } from '../../src/store/app.svelte';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { deferred, resetStore, settle } from './store-reset';

beforeEach(() => {
  resetStore();
});

afterEach(() => {
  removeFakeShell();
});

function region(id: string, selected: boolean): RegionRow {
  return { id, name: id, apiUrl: `http://127.0.0.1:1/${id}`, dlUrl: `http://127.0.0.1:1/${id}/dl`, online: true, pingMs: 10, selected };
}

/** The fake shell where the first call of `name` waits for `held`, every later one answers `later`. */
function firstHeld(name: string, later: unknown, extra: Record<string, unknown> = {}): { shell: FakeShell; held: ReturnType<typeof deferred> } {
  const held = deferred();
  let n = 0;
  const shell = installFakeShell({ replies: { [name]: () => (++n === 1 ? held.reply() : later), ...extra } });
  return { shell, held };
}

describe('a late reply to an older request', () => {
  it.each([
    {
      store: 'pins',
      command: 'toggle_pinned',
      later: ['beta'],
      older: ['alpha', 'beta'],
      first: () => togglePin('alpha'),
      second: () => togglePin('alpha'),
      shown: () => AppStore.pinned,
      want: ['beta'],
    },
    {
      store: 'launcher settings',
      command: 'set_launcher_settings',
      later: null,
      older: null,
      first: () => saveLauncherSettings({ debugMode: true }),
      second: () => saveLauncherSettings({ debugMode: false }),
      shown: () => AppStore.debugMode,
      want: false,
    },
    {
      store: 'regions (a choice after a list)',
      command: 'list_regions',
      later: [region('ru', false), region('de', true)],
      older: [region('ru', true), region('de', false)],
      first: () => loadRegions(),
      second: () => selectRegion('de'),
      shown: () => AppStore.regions.find((r) => r.selected)?.id,
      want: 'de',
      extra: { select_region: null, list_profiles: [], check_launcher_update: { current: '1', latest: {}, decision: { kind: 'upToDate' } } },
      before: () => (AppStore.regions = [region('ru', true), region('de', false)]),
    },
    {
      store: 'accounts',
      command: 'list_accounts',
      later: [{ userId: 'u2', username: 'alex', uuid: 'x', active: true, expired: false }],
      older: [],
      first: () => loadAccounts(),
      second: () => loadAccounts(),
      shown: () => AppStore.accounts.map((a) => a.userId),
      want: ['u2'],
      extra: { get_account_skin: null },
    },
  ])('to $store leaves the newer state shown', async (row) => {
    const { held } = firstHeld(row.command, row.later, row.extra ?? {});
    row.before?.();
    const first = row.first();
    await settle();
    await row.second();
    await settle();
    expect(row.shown()).toEqual(row.want);
    held.resolve(row.older);
    await first;
    await settle();
    expect(row.shown()).toEqual(row.want);
  });

  it('to a refused older pin shows no error once a newer one has answered', async () => {
    const { held } = firstHeld('toggle_pinned', ['alpha']);
    const first = togglePin('alpha');
    await togglePin('alpha');
    held.reject('нет сети');
    await first;
    expect([AppStore.pinned, AppStore.error]).toEqual([['alpha'], null]);
  });
});

describe('memory from a slider', () => {
  it('is written one value at a time, the newest last, and the store shows the newest', async () => {
    const { shell, held } = firstHeld('set_settings', null);
    AppStore.selected = 'alpha';
    const writes = [setClientMemory(8192), setClientMemory(4096), setClientMemory(2048)];
    await settle();
    expect(shell.calls.map((c) => c.args)).toEqual([{ clientId: 'alpha', memoryMb: 8192 }]);
    held.resolve(null);
    await Promise.all(writes);
    await settle();
    expect(shell.calls.map((c) => c.args)).toEqual([
      { clientId: 'alpha', memoryMb: 8192 },
      { clientId: 'alpha', memoryMb: 2048 },
    ]);
    expect(AppStore.memoryMb).toBe(2048);
  });

  it('shows a refusal only of the newest value', async () => {
    const held = deferred();
    let n = 0;
    installFakeShell({ replies: { set_settings: () => (++n === 1 ? held.reply() : Promise.reject('диск полон')) } });
    AppStore.selected = 'alpha';
    const writes = [setClientMemory(8192), setClientMemory(2048)];
    held.reject('устарело');
    await Promise.all(writes);
    expect(AppStore.error).toBe('диск полон');
  });
});
