import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { checkUpdate, kBadRegions, loadRegions, openUpdater, selectRegion } from '../../src/actions/regions';
import type { RegionRow } from '../../src/ipc';
import { AppStore } from '../../src/store/app.svelte';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { aUser, callNames, deferred, resetStore, settle } from './store-reset';

function region(id: string, pingMs: number | null, selected: boolean): RegionRow {
  return { id, name: id.toUpperCase(), apiUrl: `http://${id}/api/v1`, dlUrl: `http://${id}/dl`, online: pingMs !== null, pingMs, selected };
}

const upToDate = { current: '0.3.1', latest: {}, decision: { kind: 'upToDate' } };
const available = { current: '0.3.1', latest: {}, decision: { kind: 'available', version: '0.4.0', notes: 'новое' } };

beforeEach(resetStore);
afterEach(removeFakeShell);

describe('loadRegions', () => {
  it('stores the rows in the order sent', async () => {
    const rows = [region('eu', 20, true), region('us', 90, false), region('asia', null, false)];
    const shell = installFakeShell({ replies: { list_regions: rows } });
    await loadRegions();
    expect(AppStore.regions).toEqual(rows);
    expect(shell.calls).toEqual([{ name: 'list_regions', args: {} }]);
  });

  it.each([
    ['a rejection', { error: 'нет сети' }, 'нет сети'],
    ['a reply that is no list', { id: 'eu' }, kBadRegions],
  ])('%s shows a text and keeps the list', async (_, reply, text) => {
    installFakeShell({ replies: { list_regions: reply } });
    AppStore.regions = [region('eu', 20, true)];
    await loadRegions();
    expect(AppStore.error).toBe(text);
    expect(AppStore.regions).toEqual([region('eu', 20, true)]);
  });
});

describe('selectRegion', () => {
  it('moves the selection at once with the old pings, then reloads profiles and the update decision together', async () => {
    const profiles = deferred<unknown[]>();
    const shell = installFakeShell({
      replies: { select_region: null, list_profiles: profiles.reply, check_launcher_update: available, get_stale_files: null },
    });
    AppStore.user = aUser;
    AppStore.regions = [region('eu', 20, true), region('us', 90, false)];
    const done = selectRegion('us');
    await settle();
    expect(AppStore.regions).toEqual([region('eu', 20, false), region('us', 90, true)]);
    // Both reloads are out before either has answered.
    expect(shell.calls).toEqual([
      { name: 'select_region', args: { regionId: 'us' } },
      { name: 'list_profiles', args: {} },
      { name: 'check_launcher_update', args: {} },
    ]);
    expect(AppStore.update).toEqual({ kind: 'available', version: '0.4.0', notes: 'новое' });
    profiles.resolve([{ id: 'a', name: 'A', chain: [] }]);
    await done;
    expect(AppStore.profiles.map((p) => p.id)).toEqual(['a']);
    // The unasked check opens nothing.
    expect(callNames(shell)).not.toContain('open_updater');
  });

  it('a rejection shows the text and changes nothing else', async () => {
    const shell = installFakeShell({ replies: { select_region: { error: 'нет региона mars' } } });
    AppStore.user = aUser;
    AppStore.regions = [region('eu', 20, true)];
    await selectRegion('mars');
    expect(AppStore.error).toBe('нет региона mars');
    expect(AppStore.regions).toEqual([region('eu', 20, true)]);
    expect(callNames(shell)).toEqual(['select_region']);
  });

  it('with automatic updates off, the check after a change makes no call', async () => {
    const shell = installFakeShell({ replies: { select_region: null } });
    AppStore.launcher.autoUpdate = false;
    AppStore.update = { kind: 'available', version: '0.4.0', notes: '' };
    await selectRegion('eu');
    expect(callNames(shell)).toEqual(['select_region']);
    expect(AppStore.update).toBeNull();
  });
});

describe('checkUpdate', () => {
  it('unasked with automatic updates off makes no call and clears the offer', async () => {
    const shell = installFakeShell({ replies: { check_launcher_update: available } });
    AppStore.launcher.autoUpdate = false;
    AppStore.update = { kind: 'required', version: '0.4.0', notes: '' };
    await checkUpdate();
    expect(shell.calls).toEqual([]);
    expect(AppStore.update).toBeNull();
  });

  it('asked runs whatever automatic updates say; with no update it shows the running version', async () => {
    const shell = installFakeShell({ replies: { check_launcher_update: upToDate } });
    AppStore.launcher.autoUpdate = false;
    AppStore.version = '0.3.1';
    await checkUpdate(true);
    expect(callNames(shell)).toEqual(['check_launcher_update']);
    expect(AppStore.update).toBeNull();
    expect(AppStore.toasts).toEqual([{ id: expect.any(Number), kind: 'success', title: 'Обновлений нет', sub: 'версия 0.3.1 актуальна' }]);
  });

  it('asked with no update and no known version shows "?"', async () => {
    installFakeShell({ replies: { check_launcher_update: upToDate } });
    await checkUpdate(true);
    expect(AppStore.toasts[0].sub).toBe('версия ? актуальна');
  });

  it.each([
    ['available', available.decision],
    ['required', { kind: 'required', version: '1.0.0', notes: '' }],
  ])('asked with an %s update stores it, opens the updater and shows no toast', async (_, decision) => {
    const shell = installFakeShell({ replies: { check_launcher_update: { ...available, decision }, open_updater: null } });
    await checkUpdate(true);
    expect(AppStore.update).toEqual(decision);
    expect(callNames(shell)).toEqual(['check_launcher_update', 'open_updater']);
    expect(AppStore.toasts).toEqual([]);
  });

  it('unasked with an update stores it and opens nothing', async () => {
    const shell = installFakeShell({ replies: { check_launcher_update: available, open_updater: null } });
    await checkUpdate();
    expect(AppStore.update).toEqual(available.decision);
    expect(callNames(shell)).toEqual(['check_launcher_update']);
    expect(AppStore.toasts).toEqual([]);
  });

  it.each([
    ['no decision', { current: '0.3.1' }],
    ['an unknown kind', { decision: { kind: 'later', version: '9' } }],
    ['null', null],
  ])('a reply with %s counts as up to date', async (_, reply) => {
    installFakeShell({ replies: { check_launcher_update: reply } });
    AppStore.update = { kind: 'available', version: '0.4.0', notes: '' };
    await checkUpdate();
    expect(AppStore.update).toBeNull();
  });

  const signature = 'release: Подпись документа не сходится';
  const other = 'latest.json: HTTP 503';
  it.each([
    // asked, text, error, toast sub
    [false, signature, signature, null],
    [true, signature, signature, null],
    [false, 'подпись не найдена', 'подпись не найдена', null],
    [false, other, null, null],
    [true, other, null, other],
  ])('asked %s, failure "%s": error %s, toast %s', async (asked, text, error, toastSub) => {
    installFakeShell({ replies: { check_launcher_update: { error: text } } });
    AppStore.update = { kind: 'available', version: '0.4.0', notes: '' };
    await checkUpdate(asked);
    expect(AppStore.update).toBeNull();
    expect(AppStore.error).toBe(error);
    if (toastSub === null) expect(AppStore.toasts).toEqual([]);
    else expect(AppStore.toasts).toEqual([{ id: expect.any(Number), kind: 'gold', title: 'Не удалось проверить обновления', sub: toastSub }]);
  });

  it('a failed asked check with a 300-character text shows its first 120 characters', async () => {
    const text = 'ошибка '.repeat(50).slice(0, 300);
    expect(text).toHaveLength(300);
    installFakeShell({ replies: { check_launcher_update: { error: text } } });
    await checkUpdate(true);
    expect(AppStore.toasts[0].sub).toBe(text.slice(0, 120));
    expect(AppStore.toasts[0].sub).toHaveLength(120);
  });
});

describe('openUpdater', () => {
  it('calls open_updater; a rejection shows its text', async () => {
    const shell = installFakeShell({ replies: { open_updater: null } });
    await openUpdater();
    expect(callNames(shell)).toEqual(['open_updater']);
    expect(AppStore.error).toBeNull();
    installFakeShell({ replies: { open_updater: { error: 'окно не создано' } } });
    await openUpdater();
    expect(AppStore.error).toBe('окно не создано');
  });
});
