import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { launcherView, startUi } from '../../src/actions/start';
import { beginSession } from '../../src/actions/sessions';
import type { ProgressPayload } from '../../src/ipc';
import { decodeReply } from '../../src/ipc/replies';
import { AppStore, ensureSession, type LauncherView } from '../../src/store/app.svelte';
import { resetClocks, setClocks } from '../../src/store/clock';
import { signedInReplies } from '../signed-in';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { aUser, callNames, resetStore, settle } from './store-reset';

// 2026-01-01 09:00:00 UTC, 12:00:00 in Moscow.
const WALL = Date.UTC(2026, 0, 1, 9, 0, 0);
const T = '[12:00:00] ';
const GiB = 1024 ** 3;

let mono = 0;

const settings = {
  gameDir: '/games',
  defaultMemoryMb: 4096,
  minimizeOnLaunch: false,
  autoUpdate: true,
  debugMode: true,
  autoMemory: false,
  totalMemoryMb: 16384,
};

const upToDate = { current: '0.3.1', latest: {}, decision: { kind: 'upToDate' } };

function baseReplies(): Record<string, unknown> {
  return signedInReplies(null, { get_launcher_settings: settings, get_pinned: ['a'], list_regions: [], check_launcher_update: upToDate });
}

/** A started page: the fake shell with ordinary replies, `startUi` finished. */
async function started(replies: Record<string, unknown> = {}): Promise<FakeShell> {
  const shell = installFakeShell({ replies: { ...baseReplies(), ...replies } });
  await startUi();
  await settle();
  shell.calls.length = 0;
  return shell;
}

let clientCounter = 0;
/** A client id no earlier test used: the progress bookkeeping lives as long as the module. */
function freshClient(): string {
  return `c${++clientCounter}`;
}

function progress(clientId: string, p: Partial<ProgressPayload>): ProgressPayload {
  return { clientId, stage: 'download', done: 0, total: 10, bytesDone: 0, bytesTotal: 0, current: 'x', ...p };
}

function lines(clientId: string): string[] {
  return AppStore.sessions[clientId].console.map((e) => e.t);
}

beforeEach(() => {
  resetStore();
  AppStore.maximized = false;
  AppStore.authCode = null;
  AppStore.addingAccount = false;
  mono = 0;
  setClocks({ wall: () => WALL, mono: () => mono });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeShell();
  resetClocks();
  vi.restoreAllMocks();
});

describe('startUi: the start order', () => {
  it('subscribes to the four events before any call, then fills the store step by step', async () => {
    let listensAtFirstCall = -1;
    const shell = installFakeShell({
      maximized: true,
      replies: {
        ...baseReplies(),
        app_version: () => {
          listensAtFirstCall = shell.listens.length;
          return '0.3.1';
        },
      },
    });
    await startUi();
    expect(shell.listens).toEqual(['launcher://progress', 'launcher://state', 'launcher://mc-stdout', 'launcher://auth']);
    expect(listensAtFirstCall).toBe(4);
    const names = callNames(shell);
    expect(names.slice(0, 5)).toEqual(['app_version', 'window:isMaximized', 'get_launcher_settings', 'get_me', 'get_pinned']);
    expect(names.slice(5).sort()).toEqual(['check_launcher_update', 'get_instance_info', 'list_accounts', 'list_regions', 'list_running_games']);
    expect(AppStore.version).toBe('0.3.1');
    expect(AppStore.maximized).toBe(true);
    expect(AppStore.launcher).toEqual({
      gameDir: '/games',
      defaultMemoryMb: 4096,
      minimizeOnLaunch: false,
      autoUpdate: true,
      autoMemory: false,
      totalMemoryMb: 16384,
    });
    expect(AppStore.debugMode).toBe(true);
    expect(AppStore.pinned).toEqual(['a']);
    expect(AppStore.error).toBeNull();
  });

  it('a signed-in user is logged in before the rest, and refresh_me runs for them', async () => {
    const shell = installFakeShell({ replies: { ...baseReplies(), get_me: aUser, refresh_me: aUser } });
    await startUi();
    await settle();
    expect(AppStore.user).toEqual(aUser);
    expect([...AppStore.console]).toContain('вход выполнен: steve');
    const names = callNames(shell);
    expect(names).toContain('refresh_me');
    expect(names.indexOf('list_profiles')).toBeLessThan(names.indexOf('get_pinned'));
  });

  it('a user record without its ids counts as nobody signed in, and no profiles are asked for', async () => {
    const shell = installFakeShell({ replies: { ...baseReplies(), get_me: { username: 'steve' }, refresh_me: { username: 'steve' } } });
    await startUi();
    await settle();
    expect(AppStore.user).toBeNull();
    expect([...AppStore.console].filter((l) => l.startsWith('вход выполнен'))).toEqual([]);
    expect(callNames(shell)).not.toContain('list_profiles');
  });

  it('a rejected get_me counts as nobody signed in: its text is shown and the later steps still run', async () => {
    const shell = installFakeShell({ replies: { ...baseReplies(), get_me: { error: 'keyring: нет доступа' } } });
    await startUi();
    expect(AppStore.user).toBeNull();
    expect(AppStore.error).toBe('keyring: нет доступа');
    const names = callNames(shell);
    for (const name of ['get_pinned', 'list_regions', 'get_instance_info', 'check_launcher_update', 'list_accounts']) {
      expect(names).toContain(name);
    }
  });

  it('with automatic updates off the update is cleared and not asked for', async () => {
    const shell = installFakeShell({ replies: { ...baseReplies(), get_launcher_settings: { ...settings, autoUpdate: false } } });
    AppStore.update = { kind: 'available', version: '9', notes: '' };
    await startUi();
    expect(callNames(shell)).not.toContain('check_launcher_update');
    expect(AppStore.update).toBeNull();
  });

  it('failed reads of version, settings and pins leave their defaults and stop nothing', async () => {
    const shell = installFakeShell({
      replies: {
        ...baseReplies(),
        app_version: { error: 'x' },
        get_launcher_settings: { error: 'y' },
        get_pinned: { error: 'z' },
      },
    });
    AppStore.pinned = ['old'];
    const before = { ...AppStore.launcher };
    await startUi();
    expect(AppStore.version).toBe('');
    expect(AppStore.launcher).toEqual(before);
    expect(AppStore.debugMode).toBe(false);
    expect(AppStore.pinned).toEqual([]);
    expect(AppStore.error).toBeNull();
    expect(callNames(shell)).toContain('list_accounts');
  });

  it('the window-state step swallows its failures', async () => {
    const shell = installFakeShell({ replies: baseReplies() });
    window.__ORVALIS__!.window.isMaximized = () => Promise.reject('нет окна');
    await startUi();
    expect(AppStore.maximized).toBe(false);
    expect(callNames(shell)).toContain('get_launcher_settings');
    expect(AppStore.version).toBe('0.3.1');
  });

  it('a resize reads the window state again', async () => {
    const shell = installFakeShell({ replies: baseReplies() });
    await startUi();
    expect(AppStore.maximized).toBe(false);
    shell.maximized = true;
    shell.resize();
    await settle();
    expect(AppStore.maximized).toBe(true);
  });

  it('does nothing outside the shell', async () => {
    removeFakeShell();
    await startUi();
    expect(AppStore.version).toBe('');
    expect(AppStore.console.length).toBe(0);
  });
});

describe('launcher settings reply', () => {
  const held: LauncherView = {
    gameDir: '/held',
    defaultMemoryMb: 4096,
    minimizeOnLaunch: true,
    autoUpdate: true,
    autoMemory: false,
    totalMemoryMb: 8192,
  };
  it.each([
    ['a whole reply', settings, { ...settings, debugMode: undefined }],
    [
      'nulls where the reply may have none',
      { ...settings, defaultMemoryMb: null, totalMemoryMb: null },
      { ...settings, debugMode: undefined, defaultMemoryMb: null, totalMemoryMb: null },
    ],
    [
      'fields of another kind keep what is held',
      { gameDir: 7, defaultMemoryMb: '4096', minimizeOnLaunch: 'no', autoUpdate: 0, autoMemory: null, totalMemoryMb: -1 },
      held,
    ],
    ['fractions and huge numbers are no memory', { defaultMemoryMb: 1.5, totalMemoryMb: 2 ** 60 }, held],
    ['an empty reply', {}, held],
  ])('%s', (_name, reply, view) => {
    const { debugMode: _ignored, ...expected } = view as LauncherView & { debugMode?: boolean };
    expect(launcherView(decodeReply('get_launcher_settings', reply), held)).toEqual(expected);
  });
});

describe('progress events', () => {
  it('no speed before 800 ms, then the first rate, then the 0.75/0.25 and 0.8/0.2 blends', async () => {
    const shell = await started();
    const c = freshClient();
    const total = 10_000_000;
    for (mono = 0; mono < 800; mono += 100) {
      shell.emit('launcher://progress', progress(c, { bytesDone: mono * 1000, bytesTotal: total }));
      expect(AppStore.sessions[c].netSpeed).toBeNull();
      expect(AppStore.sessions[c].etaSec).toBeNull();
    }
    mono = 800;
    shell.emit('launcher://progress', progress(c, { bytesDone: 800_000, bytesTotal: total }));
    expect(AppStore.sessions[c].netSpeed).toBeCloseTo(1_000_000, 6);
    expect(AppStore.sessions[c].etaSec).toBeCloseTo(9.2, 9);
    mono = 900;
    shell.emit('launcher://progress', progress(c, { bytesDone: 1_800_000, bytesTotal: total }));
    // rate 2 000 000 B/s over the 900 ms window
    expect(AppStore.sessions[c].netSpeed).toBeCloseTo(1_250_000, 6);
    expect(AppStore.sessions[c].etaSec).toBeCloseTo(9.2 * 0.8 + (8_200_000 / 1_250_000) * 0.2, 9);
    expect(AppStore.sessions[c].progress).toEqual(progress(c, { bytesDone: 1_800_000, bytesTotal: total }));
  });

  it('falling bytes empty the samples: with one sample speed and remaining time are null', async () => {
    const shell = await started();
    const c = freshClient();
    for (mono = 0; mono <= 1000; mono += 100) {
      shell.emit('launcher://progress', progress(c, { bytesDone: mono * 1000, bytesTotal: 5_000_000 }));
    }
    expect(AppStore.sessions[c].netSpeed).not.toBeNull();
    mono = 1100;
    shell.emit('launcher://progress', progress(c, { bytesDone: 500, bytesTotal: 5_000_000 }));
    expect(AppStore.sessions[c].netSpeed).toBeNull();
    expect(AppStore.sessions[c].etaSec).toBeNull();
    // The new run's first rate is measured from its own first sample.
    mono = 1900;
    shell.emit('launcher://progress', progress(c, { bytesDone: 800_500, bytesTotal: 5_000_000 }));
    expect(AppStore.sessions[c].netSpeed).toBeCloseTo(1_000_000, 6);
  });

  it('bytes total 0: speed is computed, remaining time is null', async () => {
    const shell = await started();
    const c = freshClient();
    mono = 0;
    shell.emit('launcher://progress', progress(c, { bytesDone: 0, bytesTotal: 0 }));
    mono = 1000;
    shell.emit('launcher://progress', progress(c, { bytesDone: 2_000_000, bytesTotal: 0 }));
    expect(AppStore.sessions[c].netSpeed).toBeCloseTo(2_000_000, 6);
    expect(AppStore.sessions[c].etaSec).toBeNull();
  });

  it('samples older than 5000 ms drop, one always stays; unchanged bytes keep the last estimate', async () => {
    const shell = await started();
    const c = freshClient();
    const at = (t: number, bytes: number) => {
      mono = t;
      shell.emit('launcher://progress', progress(c, { bytesDone: bytes, bytesTotal: 100_000_000 }));
    };
    at(0, 0);
    at(4000, 4_000_000);
    expect(AppStore.sessions[c].netSpeed).toBeCloseTo(1_000_000, 6);
    at(6000, 10_000_000);
    // The sample at 0 is gone: the rate runs from 4000 ms (6 000 000 B over 2 s).
    expect(AppStore.sessions[c].netSpeed).toBeCloseTo(1_000_000 * 0.75 + 3_000_000 * 0.25, 6);
    const kept = AppStore.sessions[c].netSpeed;
    // No growth since the first kept sample (the one at 4000 ms is gone now): both values stay.
    at(9500, 10_000_000);
    expect(AppStore.sessions[c].netSpeed).toBe(kept);
    // A pause longer than the window leaves the newest sample alone: both null.
    at(20_000, 12_000_000);
    expect(AppStore.sessions[c].netSpeed).toBeNull();
    expect(AppStore.sessions[c].etaSec).toBeNull();
  });

  it('logs the totals line once per stage and totals, and the finished line once until done falls', async () => {
    const shell = await started();
    const c = freshClient();
    const done = progress(c, { done: 1200, total: 1200, bytesDone: GiB, bytesTotal: GiB });
    for (let i = 0; i < 3; i++) shell.emit('launcher://progress', done);
    expect(lines(c)).toEqual([`${T}скачивание: 1\u00A0200 файлов · 1.0 ГБ`, `${T}скачивание завершено: 1.0 ГБ`]);
    shell.emit('launcher://progress', { ...done, done: 1199 });
    shell.emit('launcher://progress', done);
    expect(lines(c).slice(2)).toEqual([`${T}скачивание завершено: 1.0 ГБ`]);
    shell.emit('launcher://progress', { ...done, stage: 'repair', done: 3, bytesDone: 0 });
    expect(lines(c).slice(3)).toEqual([`${T}проверка файлов: 1\u00A0200 файлов · 1.0 ГБ`]);
  });

  it('total 0 never logs the finished line', async () => {
    const shell = await started();
    const c = freshClient();
    shell.emit('launcher://progress', progress(c, { done: 0, total: 0 }));
    shell.emit('launcher://progress', progress(c, { done: 0, total: 0 }));
    expect(lines(c)).toEqual([`${T}скачивание: 0 файлов · 0 Б`]);
  });

  it('the bookkeeping outlives a new run: equal totals log no new totals line, the finished flag stays', async () => {
    const shell = await started();
    const c = freshClient();
    const done = progress(c, { done: 5, total: 5, bytesDone: 2048, bytesTotal: 2048 });
    shell.emit('launcher://progress', done);
    beginSession(c, 'play');
    shell.emit('launcher://progress', done);
    expect(lines(c)).toEqual([`${T}сессия ${c}: «Играть»`]);
  });

  it.each([
    ['a negative count', { done: -1 }],
    ['a missing byte total', { bytesTotal: undefined }],
    ['a text in place of a number', { bytesDone: '5' }],
    ['an infinite count', { total: Infinity }],
  ])('%s is skipped without touching the session', async (_, change) => {
    const shell = await started();
    const c = freshClient();
    shell.emit('launcher://progress', { ...progress(c, {}), ...change });
    expect(Object.hasOwn(AppStore.sessions, c)).toBe(false);
    ensureSession(c).netSpeed = 5;
    shell.emit('launcher://progress', { ...progress(c, {}), ...change });
    expect(AppStore.sessions[c].netSpeed).toBe(5);
    expect(AppStore.sessions[c].progress).toBeNull();
    expect(lines(c)).toEqual([]);
  });
});

describe('state events', () => {
  it.each([
    // state, detail, sync-only, phase after, console lines
    ['queued', undefined, false, 'queued', [`${T}другая сборка уже качается — ждём очередь`]],
    ['syncing', undefined, false, 'syncing', [`${T}синхронизация: подписанный index.json, фичи, JRE, проверка файлов`]],
    ['runtime', 'JRE java-21: первая установка из архива', false, 'syncing', [`${T}JRE java-21: первая установка из архива`]],
    ['runtime', undefined, false, 'syncing', []],
    ['ready', undefined, true, 'idle', [`${T}файлы проверены, синхронизация завершена`]],
    ['ready', undefined, false, 'ready', [`${T}файлы проверены, клиент готов к запуску`]],
    ['launching', 'java -Xmx4096M …', false, 'ready', [`${T}java -Xmx4096M …`]],
    ['launching', undefined, false, 'ready', []],
    ['running', undefined, false, 'running', [`${T}процесс игры запущен — дальше вывод самой игры`]],
    ['exited', undefined, false, 'exited', ['игра завершилась без кода выхода']],
    ['error', 'скачивание прервано', false, 'error', [`${T}ошибка: скачивание прервано`]],
    ['error', undefined, false, 'error', [`${T}ошибка: без описания`]],
    ['paused', 'что-то', false, 'syncing', []],
  ] as const)('"%s" (detail %s, sync-only %s) gives phase %s', async (state, detail, syncOnly, phase, logged) => {
    const shell = await started();
    const c = freshClient();
    const s = ensureSession(c);
    s.phase = 'syncing';
    s.syncOnly = syncOnly;
    s.progress = progress(c, {});
    shell.emit('launcher://state', detail === undefined ? { state, clientId: c } : { state, clientId: c, detail });
    expect(s.phase).toBe(phase);
    expect(s.appState).toBe(detail === undefined ? state : `${state}: ${detail}`);
    expect(lines(c)).toEqual(logged);
    const clears = state === 'ready' || state === 'running' || state === 'error';
    expect(s.progress === null).toBe(clears);
    if (state === 'error') expect(s.error).toBe(detail ?? 'ошибка');
    else expect(s.error).toBeNull();
  });

  it('"running" stamps the wall clock and minimises the window only when asked to', async () => {
    const shell = await started();
    const c = freshClient();
    shell.emit('launcher://state', { state: 'running', clientId: c });
    expect(AppStore.sessions[c].startedAt).toBe(WALL);
    await settle();
    expect(callNames(shell)).not.toContain('window:minimize');
    AppStore.launcher.minimizeOnLaunch = true;
    shell.emit('launcher://state', { state: 'running', clientId: c });
    await settle();
    expect(callNames(shell)).toEqual(['window:minimize']);
  });

  it('"exited" keeps the code, clears the start time and reloads the instances', async () => {
    const installed = [{ clientId: 'z', versionId: '1', generatedAt: null, filesInIndex: 1, sizeBytes: 1, hasOptions: false, memory: null }];
    const shell = await started({ get_instance_info: installed });
    const c = freshClient();
    const s = ensureSession(c);
    s.startedAt = 5;
    shell.emit('launcher://state', { state: 'exited', clientId: c, code: 0 });
    expect(s.phase).toBe('exited');
    expect(s.startedAt).toBeNull();
    expect(s.exitCode).toBe(0);
    expect(lines(c)).toEqual(['игра завершилась (код 0)']);
    await settle();
    expect(callNames(shell)).toEqual(['get_instance_info']);
    expect(AppStore.instances).toEqual(installed);
    shell.emit('launcher://state', { state: 'exited', clientId: c, code: null });
    expect(s.exitCode).toBeNull();
    expect(lines(c)[1]).toBe('игра завершилась без кода выхода');
  });

  it('a state without a client id is ignored', async () => {
    const shell = await started();
    shell.emit('launcher://state', { state: 'ready' });
    shell.emit('launcher://state', { state: 'error', detail: 'x' });
    expect(AppStore.sessions).toEqual({});
    expect(AppStore.error).toBeNull();
  });
});

describe('game output', () => {
  it('appends the well-formed pairs in order, stderr marked', async () => {
    const shell = await started();
    const c = freshClient();
    shell.emit('launcher://mc-stdout', {
      clientId: c,
      lines: [[false, 'a'], [true, 'b'], 'c', [false], [1, 'd'], [false, 5], null, [false, 'e']],
    });
    expect([...AppStore.sessions[c].console]).toEqual([
      { t: 'a', src: 'out' },
      { t: 'b', src: 'err' },
      { t: 'e', src: 'out' },
    ]);
  });

  it('a batch whose lines are no list adds nothing', async () => {
    const shell = await started();
    const c = freshClient();
    shell.emit('launcher://mc-stdout', { clientId: c, lines: 'x' });
    expect(AppStore.sessions[c]?.console.length ?? 0).toBe(0);
  });
});

describe('browser sign-in events', () => {
  const other = { userId: 'u9', username: 'alex', uuid: 'uuid-9', permissions: [] };

  it('"confirmed" with a user signs that user in', async () => {
    const shell = await started();
    shell.emit('launcher://auth', { status: 'confirmed', user: other });
    await settle();
    expect(AppStore.user).toEqual(other);
    expect([...AppStore.console]).toEqual(['вход выполнен: alex']);
  });

  it.each([
    // status, detail, signed in, browser sign-in running, error after, launcher log
    ['error', 'код истёк', false, true, 'код истёк', []],
    ['error', undefined, false, true, 'deep link: error', []],
    ['denied', undefined, false, true, 'deep link: denied', []],
    ['confirmed', undefined, false, true, 'deep link: confirmed', []],
    ['error', 'код истёк', true, true, null, ['deep link: error (вход уже выполнен, игнорирую)']],
    ['error', 'код истёк', false, false, null, ['deep link: error (вход уже выполнен, игнорирую)']],
    ['already', undefined, false, true, null, ['deep link: already (вход уже выполнен, игнорирую)']],
  ] as const)('"%s" (detail %s, signed in %s, sign-in running %s)', async (status, detail, signedIn, running, error, log) => {
    const shell = await started();
    if (signedIn) AppStore.user = aUser;
    if (running) AppStore.authCode = 'ABCD-EFGH';
    shell.emit('launcher://auth', detail === undefined ? { status } : { status, detail });
    expect(AppStore.error).toBe(error);
    expect([...AppStore.console]).toEqual(log);
    expect(AppStore.user).toEqual(signedIn ? aUser : null);
  });

  it('a payload without a status is ignored', async () => {
    const shell = await started();
    AppStore.authCode = 'ABCD';
    shell.emit('launcher://auth', { detail: 'x' });
    expect(AppStore.error).toBeNull();
    expect(AppStore.console.length).toBe(0);
  });
});
