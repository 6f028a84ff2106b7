import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cleanupStale,
  clientIcon,
  deleteClient,
  kBadProfiles,
  loadBanner,
  loadFeatures,
  loadInstances,
  loadProfiles,
  loadStale,
  openLaunchScreen,
  saveLauncherSettings,
  selectClient,
  setClientMemory,
  startingMemory,
  toggleFeature,
  togglePin,
} from '../../src/actions/catalogue';
import type { Feature, FeaturesView, InstanceInfo, ProfileRow } from '../../src/ipc';
import { AppStore } from '../../src/store/app.svelte';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { aUser, callNames, deferred, resetStore, settle } from './store-reset';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

function profile(id: string, extra: Partial<ProfileRow> = {}): ProfileRow {
  return { id, name: id.toUpperCase(), chain: ['minecraft:1.20.1'], ...extra };
}

function instance(clientId: string, memory: InstanceInfo['memory'] = null): InstanceInfo {
  return { clientId, versionId: '1.20.1', generatedAt: null, filesInIndex: 3, sizeBytes: 100, hasOptions: false, memory };
}

const report = { instances: [], extraDirs: [], totalBytes: 0 };

function features(enabled: boolean): FeaturesView {
  return {
    groups: [{ id: 'g', name: 'G' }],
    features: [{ id: 'shaders', name: 'Шейдеры', info: null, group: 'g', enabled, locked: false, lockedReason: null }],
  };
}

beforeEach(resetStore);
afterEach(() => {
  removeFakeShell();
  vi.useRealTimers();
});

describe('loadProfiles', () => {
  it('without a user calls nothing and leaves profilesLoading false', async () => {
    const shell = installFakeShell({ replies: { list_profiles: [profile('a')] } });
    await loadProfiles();
    expect(shell.calls).toEqual([]);
    expect(AppStore.profilesLoading).toBe(false);
    expect(AppStore.profilesLoaded).toBe(false);
  });

  it('with a user loads the list, one icon per profile with an icon, then the stale report in profile order', async () => {
    const list = deferred<ProfileRow[]>();
    const shell = installFakeShell({
      replies: {
        list_profiles: list.reply,
        get_banner: (args: { clientId: string }) => `${PNG}#${args.clientId}`,
        get_stale_files: report,
      },
    });
    AppStore.user = aUser;
    const done = loadProfiles();
    expect(AppStore.profilesLoading).toBe(true);
    list.resolve([
      profile('zeta', { icon: 'clients/zeta/icon.png' }),
      profile('alpha'),
      profile('mid', { icon: 'clients/mid/icon.png', banner: 'clients/mid/banner.png' }),
    ]);
    await done;
    expect(AppStore.profilesLoading).toBe(false);
    expect(AppStore.profilesLoaded).toBe(true);
    expect(AppStore.profiles.map((p) => p.id)).toEqual(['zeta', 'alpha', 'mid']);
    expect(shell.calls).toEqual([
      { name: 'list_profiles', args: {} },
      { name: 'get_banner', args: { clientId: 'zeta', path: 'clients/zeta/icon.png' } },
      { name: 'get_banner', args: { clientId: 'mid', path: 'clients/mid/icon.png' } },
      { name: 'get_stale_files', args: { keep: ['zeta', 'alpha', 'mid'] } },
    ]);
    expect(AppStore.stale).toEqual(report);
    await settle();
    expect(AppStore.icons).toEqual({ zeta: `${PNG}#zeta`, mid: `${PNG}#mid` });
    expect(AppStore.banners).toEqual({});
  });

  it('does not wait for the icons before asking for the stale report', async () => {
    const icon = deferred<string>();
    const shell = installFakeShell({
      replies: { list_profiles: [profile('a', { icon: 'clients/a/i.png' })], get_banner: icon.reply, get_stale_files: report },
    });
    AppStore.user = aUser;
    await loadProfiles();
    expect(callNames(shell)).toEqual(['list_profiles', 'get_banner', 'get_stale_files']);
    expect(AppStore.icons).toEqual({ a: null });
    icon.resolve(PNG);
    await settle();
    expect(AppStore.icons).toEqual({ a: PNG });
  });

  it.each([
    ['a rejection', { error: '/profiles: сервер недоступен' }, '/profiles: сервер недоступен'],
    ['a reply that is no list', { id: 'a' }, kBadProfiles],
    ['a null reply', null, kBadProfiles],
  ])('%s shows a text, keeps the previous list and clears profilesLoading', async (_, reply, text) => {
    const shell = installFakeShell({ replies: { list_profiles: reply } });
    AppStore.user = aUser;
    AppStore.profiles = [profile('old')];
    await loadProfiles();
    expect(AppStore.error).toBe(text);
    expect(AppStore.profiles.map((p) => p.id)).toEqual(['old']);
    expect(AppStore.profilesLoaded).toBe(false);
    expect(AppStore.profilesLoading).toBe(false);
    expect(callNames(shell)).toEqual(['list_profiles']);
  });

  it('reads profiles without the optional keys, and leaves out entries without a text id', async () => {
    const shell = installFakeShell({
      replies: {
        list_profiles: [{ id: 'bare', name: 'Bare', chain: [] }, 'junk', null, { name: 'no id' }, { id: 'b', icon: null }],
        get_stale_files: report,
      },
    });
    AppStore.user = aUser;
    await loadProfiles();
    expect(AppStore.error).toBeNull();
    expect(AppStore.profiles.map((p) => p.id)).toEqual(['bare', 'b']);
    expect(shell.calls).toEqual([
      { name: 'list_profiles', args: {} },
      { name: 'get_stale_files', args: { keep: ['bare', 'b'] } },
    ]);
  });

  it('an empty showcase asks for no stale report, and cleanupStale then calls nothing', async () => {
    const shell = installFakeShell({ replies: { list_profiles: [], get_stale_files: report, cleanup_stale_files: report } });
    AppStore.user = aUser;
    AppStore.stale = { instances: [{ clientId: 'x', sizeBytes: 1 }], extraDirs: [], totalBytes: 1 };
    await loadProfiles();
    expect(AppStore.profilesLoaded).toBe(true);
    expect(AppStore.stale).toBeNull();
    await cleanupStale();
    await loadInstances();
    expect(callNames(shell)).toEqual(['list_profiles', 'get_instance_info']);
  });
});

describe('loadInstances and loadStale', () => {
  it('before the first showcase loads no stale report', async () => {
    const shell = installFakeShell({ replies: { get_instance_info: [instance('a')], get_stale_files: report } });
    await loadInstances();
    expect(AppStore.instances.map((i) => i.clientId)).toEqual(['a']);
    expect(callNames(shell)).toEqual(['get_instance_info']);
  });

  it('after the showcase, reloads the stale report too', async () => {
    const stale = { instances: [{ clientId: 'old', sizeBytes: 5 }], extraDirs: ['guard'], totalBytes: 9 };
    const shell = installFakeShell({ replies: { get_instance_info: [instance('a'), instance('old')], get_stale_files: stale } });
    AppStore.profilesLoaded = true;
    AppStore.profiles = [profile('b'), profile('a')];
    await loadInstances();
    expect(shell.calls).toEqual([
      { name: 'get_instance_info', args: {} },
      { name: 'get_stale_files', args: { keep: ['b', 'a'] } },
    ]);
    expect(AppStore.stale).toEqual(stale);
  });

  it.each([
    ['a rejection', { error: 'boom' }],
    ['a reply that is no list', { clientId: 'a' }],
  ])('%s of get_instance_info gives an empty list and no message', async (_, reply) => {
    installFakeShell({ replies: { get_instance_info: reply } });
    AppStore.instances = [instance('a')];
    await loadInstances();
    expect(AppStore.instances).toEqual([]);
    expect(AppStore.error).toBeNull();
  });

  it('a rejected stale report gives null and no message', async () => {
    installFakeShell({ replies: { get_stale_files: { error: 'boom' } } });
    AppStore.profilesLoaded = true;
    AppStore.profiles = [profile('a')];
    AppStore.stale = report;
    await loadStale();
    expect(AppStore.stale).toBeNull();
    expect(AppStore.error).toBeNull();
  });

  it('after a sign-out empties the showcase, nothing is asked until a new list arrives', async () => {
    const shell = installFakeShell({ replies: { get_instance_info: [], get_stale_files: report, cleanup_stale_files: report } });
    AppStore.profilesLoaded = true;
    AppStore.profiles = [];
    await loadStale();
    await loadInstances();
    await cleanupStale();
    expect(callNames(shell)).toEqual(['get_instance_info']);
  });
});

describe('cleanupStale', () => {
  function setUp(removed: { instances: { clientId: string; sizeBytes: number }[]; extraDirs: string[] }) {
    const shell = installFakeShell({
      replies: {
        cleanup_stale_files: { ...removed, totalBytes: 10 },
        get_instance_info: [instance('keep')],
        get_stale_files: report,
      },
    });
    AppStore.profilesLoaded = true;
    AppStore.profiles = [profile('keep'), profile('other')];
    return shell;
  }

  it('removing clients a and b and one folder logs, toasts with the ids, clears the selection and reloads', async () => {
    const shell = setUp({
      instances: [
        { clientId: 'a', sizeBytes: 4 },
        { clientId: 'b', sizeBytes: 5 },
      ],
      extraDirs: ['guard'],
    });
    AppStore.selected = 'a';
    await cleanupStale();
    expect(shell.calls).toEqual([
      { name: 'cleanup_stale_files', args: { keep: ['keep', 'other'] } },
      { name: 'get_instance_info', args: {} },
      { name: 'get_stale_files', args: { keep: ['keep', 'other'] } },
    ]);
    expect([...AppStore.console]).toEqual(['старые файлы удалены: 2 сборок, 1 папок']);
    expect(AppStore.toasts).toEqual([{ id: expect.any(Number), kind: 'success', title: 'Старые файлы удалены', sub: 'a, b' }]);
    expect(AppStore.selected).toBeNull();
    expect(AppStore.instances.map((i) => i.clientId)).toEqual(['keep']);
  });

  it('removing folders only shows the toast without a second line and keeps the selection', async () => {
    setUp({ instances: [], extraDirs: ['guard', 'authlib'] });
    AppStore.selected = 'keep';
    await cleanupStale();
    expect([...AppStore.console]).toEqual(['старые файлы удалены: 0 сборок, 2 папок']);
    expect(AppStore.toasts).toHaveLength(1);
    expect(AppStore.toasts[0]).not.toHaveProperty('sub');
    expect(AppStore.selected).toBe('keep');
  });

  it('a rejection shows its text; no toast, no log line and no reload follow', async () => {
    const shell = installFakeShell({ replies: { cleanup_stale_files: { error: 'guard: отказано в доступе' } } });
    AppStore.profilesLoaded = true;
    AppStore.profiles = [profile('a')];
    AppStore.stale = report;
    await cleanupStale();
    expect(AppStore.error).toBe('guard: отказано в доступе');
    expect(AppStore.toasts).toEqual([]);
    expect([...AppStore.console]).toEqual([]);
    expect(AppStore.stale).toEqual(report);
    expect(callNames(shell)).toEqual(['cleanup_stale_files']);
  });

  it('before the first showcase calls nothing', async () => {
    const shell = installFakeShell({ replies: { cleanup_stale_files: report } });
    AppStore.profiles = [profile('a')];
    await cleanupStale();
    expect(shell.calls).toEqual([]);
  });
});

describe('loadBanner and clientIcon', () => {
  it('two calls for one client, the second with another path, send one request', async () => {
    const banner = deferred<string>();
    const shell = installFakeShell({ replies: { get_banner: banner.reply } });
    const first = loadBanner(AppStore.banners, 'a', 'clients/a/banner.png');
    expect(AppStore.banners).toEqual({ a: null });
    const second = loadBanner(AppStore.banners, 'a', 'clients/a/other.png');
    banner.resolve(PNG);
    await Promise.all([first, second]);
    await loadBanner(AppStore.banners, 'a', 'clients/a/third.png');
    expect(shell.calls).toEqual([{ name: 'get_banner', args: { clientId: 'a', path: 'clients/a/banner.png' } }]);
    expect(AppStore.banners).toEqual({ a: PNG });
  });

  it.each([
    ['a rejection', { error: 'недопустимый путь баннера' }],
    ['a null reply', null],
    ['a text that is no data URL', 'https://example.invalid/x.png'],
    ['an object', { url: PNG }],
  ])('%s leaves the null mark and the client is not asked again', async (_, reply) => {
    const shell = installFakeShell({ replies: { get_banner: reply } });
    await loadBanner(AppStore.icons, 'a', 'clients/a/icon.png');
    await loadBanner(AppStore.icons, 'a', 'clients/a/icon.png');
    expect(AppStore.icons).toEqual({ a: null });
    expect(callNames(shell)).toEqual(['get_banner']);
    expect(AppStore.error).toBeNull();
  });

  it('icons and banners are separate caches', async () => {
    const shell = installFakeShell({ replies: { get_banner: PNG } });
    await loadBanner(AppStore.icons, 'a', 'clients/a/icon.png');
    await loadBanner(AppStore.banners, 'a', 'clients/a/banner.png');
    expect(callNames(shell)).toEqual(['get_banner', 'get_banner']);
    expect(AppStore.banners).toEqual({ a: PNG });
  });

  it('clientIcon gives the icon, or null for a null id, a loading id or an unknown one', () => {
    AppStore.icons = { a: PNG, b: null };
    expect(clientIcon('a')).toBe(PNG);
    expect(clientIcon('b')).toBeNull();
    expect(clientIcon('zz')).toBeNull();
    expect(clientIcon('toString')).toBeNull();
    expect(clientIcon(null)).toBeNull();
  });
});

describe('togglePin', () => {
  it('replaces the pinned list with the reply', async () => {
    const shell = installFakeShell({ replies: { toggle_pinned: ['b', 'a'] } });
    AppStore.pinned = ['b'];
    await togglePin('a');
    expect(shell.calls).toEqual([{ name: 'toggle_pinned', args: { clientId: 'a' } }]);
    expect(AppStore.pinned).toEqual(['b', 'a']);
  });

  it('a rejection shows its text and keeps the list', async () => {
    installFakeShell({ replies: { toggle_pinned: { error: 'не удалось сохранить настройки' } } });
    AppStore.pinned = ['b'];
    await togglePin('a');
    expect(AppStore.error).toBe('не удалось сохранить настройки');
    expect(AppStore.pinned).toEqual(['b']);
  });
});

describe('selectClient and memory', () => {
  const bounds = { defaultMb: 4096, minMb: 2048, maxMb: 8192 };

  it.each([
    ['the profile default without a launcher default', null, bounds, 4096],
    ['the launcher default before the profile default', 6144, bounds, 6144],
    ['a launcher default above the bounds, kept to maxMb', 16384, bounds, 8192],
    ['a launcher default below the bounds, kept to minMb', 1024, bounds, 2048],
    ['a profile default outside its own bounds, kept in', null, { defaultMb: 100, minMb: 512, maxMb: 1024 }, 512],
    ['no bounds', 6144, null, null],
  ])('starts with %s', (_, launcherDefault, memory, expected) => {
    installFakeShell({ replies: { get_features: features(false) } });
    AppStore.launcher.defaultMemoryMb = launcherDefault;
    AppStore.instances = [instance('c', memory)];
    expect(startingMemory('c')).toBe(expected);
  });

  it('a client that is not installed has no memory', () => {
    AppStore.instances = [instance('c', bounds)];
    expect(startingMemory('other')).toBeNull();
  });

  it('is synchronous: selects, clears the features, sets the memory, then loads the features unawaited', async () => {
    const loaded = deferred<FeaturesView>();
    const shell = installFakeShell({ replies: { get_features: loaded.reply } });
    AppStore.instances = [instance('fresh', bounds)];
    AppStore.features = features(true);
    expect(selectClient('fresh')).toBeUndefined();
    expect(AppStore.selected).toBe('fresh');
    expect(AppStore.features).toBeNull();
    expect(AppStore.memoryMb).toBe(4096);
    await settle();
    expect(shell.calls).toEqual([{ name: 'get_features', args: { clientId: 'fresh' } }]);
    loaded.resolve(features(false));
    await settle();
    expect(AppStore.features).toEqual(features(false));
  });

  it('the value last set for a client in this run comes back when it is selected again', async () => {
    installFakeShell({ replies: { get_features: features(false), set_settings: null } });
    AppStore.launcher.defaultMemoryMb = 6144;
    AppStore.instances = [instance('remembered', bounds), instance('other', bounds)];
    selectClient('remembered');
    await setClientMemory(3072);
    selectClient('other');
    expect(AppStore.memoryMb).toBe(6144);
    selectClient('remembered');
    expect(AppStore.memoryMb).toBe(3072);
  });

  it('setClientMemory sets the value at once and stores it for the selected client', async () => {
    const saved = deferred<null>();
    const shell = installFakeShell({ replies: { set_settings: saved.reply } });
    AppStore.selected = 'c';
    const done = setClientMemory(3072);
    expect(AppStore.memoryMb).toBe(3072);
    saved.resolve(null);
    await done;
    expect(shell.calls).toEqual([{ name: 'set_settings', args: { clientId: 'c', memoryMb: 3072 } }]);
    expect(AppStore.error).toBeNull();
  });

  it('setClientMemory rejected keeps the new value and shows the text', async () => {
    installFakeShell({ replies: { set_settings: { error: 'не удалось сохранить настройки' } } });
    AppStore.selected = 'c';
    AppStore.memoryMb = 4096;
    await setClientMemory(3072);
    expect(AppStore.memoryMb).toBe(3072);
    expect(AppStore.error).toBe('не удалось сохранить настройки');
  });

  it('setClientMemory without a selected client does nothing', async () => {
    const shell = installFakeShell({ replies: { set_settings: null } });
    await setClientMemory(3072);
    expect(shell.calls).toEqual([]);
    expect(AppStore.memoryMb).toBeNull();
  });

  it('openLaunchScreen selects the client and shows the launch screen', async () => {
    installFakeShell({ replies: { get_features: features(true) } });
    AppStore.instances = [instance('launchable', bounds)];
    openLaunchScreen('launchable');
    expect(AppStore.selected).toBe('launchable');
    expect(AppStore.route).toBe('launch');
    expect(AppStore.memoryMb).toBe(4096);
    await settle();
    expect(AppStore.features).toEqual(features(true));
  });
});

describe('features', () => {
  it('loadFeatures without a selected client calls nothing; a rejection gives null without a message', async () => {
    const shell = installFakeShell({ replies: { get_features: { error: 'нет manifest.json — сначала sync_and_verify (c)' } } });
    await loadFeatures();
    expect(shell.calls).toEqual([]);
    AppStore.selected = 'c';
    AppStore.features = features(true);
    await loadFeatures();
    expect(AppStore.features).toBeNull();
    expect(AppStore.error).toBeNull();
  });

  it('a features reply for a client no longer selected is dropped', async () => {
    const first = deferred<FeaturesView>();
    installFakeShell({ replies: { get_features: (args: { clientId: string }) => (args.clientId === 'a' ? first.reply() : features(false)) } });
    selectClient('a');
    selectClient('b');
    await settle();
    expect(AppStore.features).toEqual(features(false));
    first.resolve(features(true));
    await settle();
    expect(AppStore.features).toEqual(features(false));
  });

  it('toggleFeature sends the one id with the opposite state and takes the reply', async () => {
    const shell = installFakeShell({ replies: { set_features: features(true) } });
    AppStore.selected = 'c';
    AppStore.features = features(false);
    await toggleFeature(AppStore.features.features[0]);
    expect(shell.calls).toEqual([{ name: 'set_features', args: { clientId: 'c', changes: { shaders: true } } }]);
    expect(AppStore.features).toEqual(features(true));
  });

  it('toggleFeature on a locked feature, or without a selected client, sends nothing', async () => {
    const shell = installFakeShell({ replies: { set_features: features(true) } });
    const locked: Feature = { ...features(false).features[0], locked: true, lockedReason: 'доступно с правом vip' };
    AppStore.selected = 'c';
    await toggleFeature(locked);
    AppStore.selected = null;
    await toggleFeature(features(false).features[0]);
    expect(shell.calls).toEqual([]);
  });

  it('toggleFeature rejected shows the text and keeps the list', async () => {
    installFakeShell({ replies: { set_features: { error: 'фичи shaders и lite конфликтуют' } } });
    AppStore.selected = 'c';
    AppStore.features = features(false);
    await toggleFeature(AppStore.features.features[0]);
    expect(AppStore.error).toBe('фичи shaders и lite конфликтуют');
    expect(AppStore.features).toEqual(features(false));
  });
});

describe('deleteClient', () => {
  it('deletes, logs and reloads the installed clients', async () => {
    const shell = installFakeShell({ replies: { delete_instance: null, get_instance_info: [] } });
    AppStore.instances = [instance('a')];
    await deleteClient('a');
    expect(shell.calls).toEqual([
      { name: 'delete_instance', args: { clientId: 'a' } },
      { name: 'get_instance_info', args: {} },
    ]);
    expect([...AppStore.console]).toEqual(['инстанс a удалён']);
    expect(AppStore.instances).toEqual([]);
  });

  it('a rejection shows the text and reloads nothing', async () => {
    const shell = installFakeShell({ replies: { delete_instance: { error: 'нет инстанса a' }, get_instance_info: [] } });
    AppStore.instances = [instance('a')];
    await deleteClient('a');
    expect(AppStore.error).toBe('нет инстанса a');
    expect(callNames(shell)).toEqual(['delete_instance']);
    expect(AppStore.instances).toHaveLength(1);
    expect([...AppStore.console]).toEqual([]);
  });
});

describe('saveLauncherSettings', () => {
  it('changes debugMode only after the reply', async () => {
    const saved = deferred<null>();
    const shell = installFakeShell({ replies: { set_launcher_settings: saved.reply } });
    const done = saveLauncherSettings({ debugMode: true });
    await settle();
    expect(AppStore.debugMode).toBe(false);
    saved.resolve(null);
    await done;
    expect(AppStore.debugMode).toBe(true);
    expect(shell.calls).toEqual([{ name: 'set_launcher_settings', args: { debugMode: true } }]);
    expect(AppStore.launcher).not.toHaveProperty('debugMode');
  });

  it('copies exactly the keys sent into the launcher fields', async () => {
    const shell = installFakeShell({ replies: { set_launcher_settings: null } });
    await saveLauncherSettings({ defaultMemoryMb: 6144, autoUpdate: false, minimizeOnLaunch: true, autoMemory: true });
    expect(shell.calls[0].args).toEqual({ defaultMemoryMb: 6144, autoUpdate: false, minimizeOnLaunch: true, autoMemory: true });
    expect(AppStore.launcher).toEqual({
      gameDir: '',
      defaultMemoryMb: 6144,
      minimizeOnLaunch: true,
      autoUpdate: false,
      autoMemory: true,
      totalMemoryMb: null,
    });
    expect(AppStore.debugMode).toBe(false);
  });

  it('a rejection shows the text and keeps the old values', async () => {
    installFakeShell({ replies: { set_launcher_settings: { error: 'не удалось сохранить настройки' } } });
    await saveLauncherSettings({ debugMode: true, autoUpdate: false });
    expect(AppStore.error).toBe('не удалось сохранить настройки');
    expect(AppStore.debugMode).toBe(false);
    expect(AppStore.launcher.autoUpdate).toBe(true);
  });
});
