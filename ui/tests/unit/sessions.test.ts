import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { beginSession, cancelClientSync, failSession, kCancelWaitMs, killClientGame, playClient, syncClient, verifyClient } from '../../src/actions/sessions';
import { startUi } from '../../src/actions/start';
import { AppStore, ensureSession, type Phase } from '../../src/store/app.svelte';
import { resetClocks, setClocks } from '../../src/store/clock';
import { signedInReplies } from '../signed-in';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { aUser, callNames, deferred, resetStore } from './store-reset';

// 12:00:00 in Moscow.
const WALL = Date.UTC(2026, 0, 1, 9, 0, 0);
const T = '[12:00:00] ';
const features = { groups: [], features: [] };
const index = { version: { id: '1.20.1-forge' }, files: [] };

function lines(clientId: string): string[] {
  return AppStore.sessions[clientId].console.map((e) => e.t);
}

/** The fake shell with the events subscribed, as in the running page. */
async function shellWith(replies: Record<string, unknown>): Promise<FakeShell> {
  const shell = installFakeShell({
    replies: signedInReplies(null, { get_features: features, ...replies }),
  });
  await startUi();
  shell.calls.length = 0;
  return shell;
}

beforeEach(() => {
  resetStore();
  setClocks({ wall: () => WALL });
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
  resetClocks();
});

async function flush(): Promise<void> {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
}

describe('beginSession and failSession', () => {
  it('opens a clean run: fields reset, old console dropped, the label logged with the time', () => {
    const s = ensureSession('alpha');
    Object.assign(s, { phase: 'error', appState: 'error: x', netSpeed: 5, etaSec: 3, error: 'x', startedAt: 1, exitCode: 2 });
    s.console.push({ t: 'old', src: 'out' });
    const begun = beginSession('alpha');
    expect(begun).toBe(AppStore.sessions.alpha);
    expect(begun).toMatchObject({
      phase: 'syncing',
      appState: '',
      progress: null,
      netSpeed: null,
      etaSec: null,
      error: null,
      startedAt: null,
      exitCode: null,
      syncOnly: false,
    });
    expect(lines('alpha')).toEqual([`${T}сессия alpha: «Играть»`]);
    expect(beginSession('alpha', 'sync').syncOnly).toBe(true);
    expect(beginSession('alpha', 'verify').syncOnly).toBe(false);
  });

  it('failSession sets the error phase and text and logs it without a time', () => {
    const s = beginSession('alpha');
    failSession(s, 'нужен вход для запуска игры');
    expect(s).toMatchObject({ phase: 'error', error: 'нужен вход для запуска игры', progress: null });
    expect(lines('alpha')[1]).toBe('ошибка: нужен вход для запуска игры');
  });
});

describe('playClient', () => {
  it('signed out calls nothing', async () => {
    const shell = await shellWith({});
    AppStore.selected = 'alpha';
    await playClient();
    await playClient('beta');
    expect(shell.calls).toEqual([]);
    expect(AppStore.sessions).toEqual({});
  });

  it('syncs, reloads the features, launches with the client id alone, then reloads the instances', async () => {
    const shell = await shellWith({ sync_and_verify: index, launch: null });
    AppStore.user = aUser;
    await playClient('alpha');
    await flush();
    expect(AppStore.selected).toBe('alpha');
    expect(AppStore.route).toBe('launch');
    expect(shell.calls).toEqual([
      { name: 'get_features', args: { clientId: 'alpha' } },
      { name: 'sync_and_verify', args: { clientId: 'alpha' } },
      { name: 'get_features', args: { clientId: 'alpha' } },
      { name: 'launch', args: { clientId: 'alpha' } },
      { name: 'get_instance_info', args: {} },
    ]);
    // The phase after launch comes from the events alone.
    expect(AppStore.sessions.alpha.phase).toBe('syncing');
    expect(lines('alpha')).toEqual([`${T}сессия alpha: «Играть»`]);
  });

  it('takes the selected client without an id; the events drive the phases to "exited"', async () => {
    const shell = await shellWith({
      sync_and_verify: () => {
        shell.emit('launcher://state', { state: 'syncing', clientId: 'alpha' });
        shell.emit('launcher://state', { state: 'ready', clientId: 'alpha' });
        return index;
      },
      launch: () => {
        shell.emit('launcher://state', { state: 'launching', clientId: 'alpha', detail: 'java …' });
        shell.emit('launcher://state', { state: 'running', clientId: 'alpha' });
        return null;
      },
    });
    AppStore.user = aUser;
    AppStore.selected = 'alpha';
    await playClient();
    await flush();
    const s = AppStore.sessions.alpha;
    expect(s.phase).toBe('running');
    expect(s.startedAt).toBe(WALL);
    shell.emit('launcher://state', { state: 'exited', clientId: 'alpha', code: 0 });
    expect(s.phase).toBe('exited');
    expect(lines('alpha').at(-1)).toBe('игра завершилась (код 0)');
    expect(lines('alpha')).toContain(`${T}файлы проверены, клиент готов к запуску`);
  });

  it.each<[Phase]>([['queued'], ['syncing'], ['ready'], ['running']])('with a %s session only opens its launch screen', async (phase) => {
    const shell = await shellWith({});
    AppStore.user = aUser;
    ensureSession('alpha').phase = phase;
    AppStore.route = 'clients';
    await playClient('alpha');
    expect(AppStore.route).toBe('launch');
    expect(AppStore.selected).toBe('alpha');
    expect(callNames(shell)).toEqual(['get_features']);
    expect(AppStore.sessions.alpha.phase).toBe(phase);
  });

  it.each<[Phase]>([['idle'], ['exited'], ['error']])('a %s session starts a new run', async (phase) => {
    const shell = await shellWith({ sync_and_verify: index, launch: null });
    AppStore.user = aUser;
    ensureSession('alpha').phase = phase;
    await playClient('alpha');
    expect(callNames(shell)).toContain('launch');
  });

  it("a selection changed during the sync: no features reload, the launch goes to the run's client", async () => {
    const sync = deferred();
    const shell = await shellWith({ sync_and_verify: sync.reply, launch: null });
    AppStore.user = aUser;
    const run = playClient('alpha');
    await flush();
    AppStore.selected = 'beta';
    shell.calls.length = 0;
    sync.resolve(index);
    await run;
    await flush();
    expect(shell.calls).toEqual([
      { name: 'launch', args: { clientId: 'alpha' } },
      { name: 'get_instance_info', args: {} },
    ]);
  });

  it('a rejected sync fails the run, logs the error twice with the native event, and never launches', async () => {
    const text = 'игра этого клиента запущена — синхронизация после выхода';
    const shell = await shellWith({
      sync_and_verify: () => {
        shell.emit('launcher://state', { state: 'error', clientId: 'alpha', detail: text });
        return Promise.reject(text);
      },
    });
    AppStore.user = aUser;
    await playClient('alpha');
    const s = AppStore.sessions.alpha;
    expect(s.phase).toBe('error');
    expect(s.error).toBe(text);
    expect(s.progress).toBeNull();
    expect(AppStore.error).toBeNull();
    expect(callNames(shell)).not.toContain('launch');
    expect(lines('alpha').slice(1)).toEqual([`${T}ошибка: ${text}`, `ошибка: ${text}`]);
  });

  it('a rejected launch fails the run with its text', async () => {
    await shellWith({ sync_and_verify: index, launch: { error: 'нужен вход для запуска игры' } });
    AppStore.user = aUser;
    await playClient('alpha');
    expect(AppStore.sessions.alpha.phase).toBe('error');
    expect(AppStore.sessions.alpha.error).toBe('нужен вход для запуска игры');
  });
});

describe('syncClient', () => {
  it('does nothing without a selected client', async () => {
    const shell = await shellWith({});
    await syncClient();
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ['with a version block', index, 'синхронизировано: 1.20.1-forge', 'alpha · 1.20.1-forge'],
    ['without a version block', { files: [] }, 'синхронизировано', 'alpha'],
    ['with a version block without an id', { version: {} }, 'синхронизировано', 'alpha'],
  ])('succeeds %s: success line, toast, phase idle after the native ready', async (_, reply, line, sub) => {
    const shell = await shellWith({
      sync_and_verify: () => {
        shell.emit('launcher://state', { state: 'ready', clientId: 'alpha' });
        return reply;
      },
    });
    AppStore.selected = 'alpha';
    await syncClient();
    const s = AppStore.sessions.alpha;
    expect(s.phase).toBe('idle');
    expect(s.syncOnly).toBe(false);
    expect(s.progress).toBeNull();
    expect(lines('alpha')).toEqual([`${T}сессия alpha: «Синхронизировать»`, `${T}файлы проверены, синхронизация завершена`, line]);
    expect(AppStore.toasts).toEqual([{ id: expect.any(Number), kind: 'success', title: 'Синхронизация завершена', sub }]);
    expect(callNames(shell).slice(1).sort()).toEqual(['get_features', 'get_instance_info']);
  });

  it('a rejection fails the run, which stays in error', async () => {
    await shellWith({ sync_and_verify: { error: 'скачивание прервано' } });
    AppStore.selected = 'alpha';
    await syncClient();
    const s = AppStore.sessions.alpha;
    expect(s.phase).toBe('error');
    expect(s.error).toBe('скачивание прервано');
    expect(s.syncOnly).toBe(false);
    expect(AppStore.toasts).toEqual([]);
  });
});

describe('verifyClient', () => {
  it('logs plain counts, toasts grouped ones, and ends idle after the native ready', async () => {
    const shell = await shellWith({
      verify_files_full: () => {
        shell.emit('launcher://state', { state: 'ready', clientId: 'alpha' });
        expect(AppStore.sessions.alpha.phase).toBe('ready');
        return { checked: 1234, repaired: 5 };
      },
    });
    AppStore.selected = 'alpha';
    await verifyClient();
    await flush();
    expect(AppStore.sessions.alpha.phase).toBe('idle');
    expect(lines('alpha')).toEqual([
      `${T}сессия alpha: «Проверить файлы»`,
      `${T}файлы проверены, клиент готов к запуску`,
      'полная проверка: файлов 1234, исправлено 5',
    ]);
    expect(AppStore.toasts.map((t) => [t.kind, t.title, t.sub])).toEqual([['gold', 'Файлы проверены', 'проверено 1\u00A0234, исправлено 5']]);
    expect(callNames(shell)).toEqual(['verify_files_full', 'get_instance_info']);
  });

  it('a reply without both counts fails the run with its text instead of reporting counts it has not', async () => {
    await shellWith({ verify_files_full: { checked: 12 } });
    AppStore.selected = 'alpha';
    await verifyClient();
    expect(AppStore.sessions.alpha.phase).toBe('error');
    expect(lines('alpha').slice(1)).toEqual(['ошибка: verify_files_full: ответ другого вида']);
    expect(AppStore.toasts).toEqual([]);
  });

  it('a rejection is logged once and fails the run', async () => {
    await shellWith({ verify_files_full: { error: 'нет сети' } });
    AppStore.selected = 'alpha';
    await verifyClient();
    expect(AppStore.sessions.alpha.phase).toBe('error');
    expect(lines('alpha').slice(1)).toEqual(['ошибка: нет сети']);
  });
});

describe('cancelClientSync and killClientGame', () => {
  it.each<[Phase, Phase]>([
    ['queued', 'idle'],
    ['ready', 'idle'],
    ['syncing', 'syncing'],
    ['running', 'running'],
  ])('a successful cancel of a %s session leaves it %s', async (phase, after) => {
    const shell = await shellWith({ cancel_sync: null });
    const s = ensureSession('alpha');
    s.phase = phase;
    s.progress = { clientId: 'alpha', stage: 'download', done: 1, total: 2, bytesDone: 1, bytesTotal: 2, current: '' };
    await cancelClientSync('alpha');
    expect(s.phase).toBe(after);
    expect(s.progress === null).toBe(after !== phase);
    expect(lines('alpha')).toEqual(['скачивание отменено']);
    expect(shell.calls).toEqual([{ name: 'cancel_sync', args: { clientId: 'alpha' } }]);
  });

  it('a queued run cancelled goes idle at once and to error when its turn fails', async () => {
    const shell = await shellWith({ cancel_sync: null });
    AppStore.selected = 'alpha';
    ensureSession('alpha').phase = 'queued';
    await cancelClientSync();
    expect(AppStore.sessions.alpha.phase).toBe('idle');
    shell.emit('launcher://state', { state: 'error', clientId: 'alpha', detail: 'отменено' });
    expect(AppStore.sessions.alpha.phase).toBe('error');
    expect(AppStore.sessions.alpha.error).toBe('отменено');
  });

  it('kill_game is sent for the given or the selected client and logged; the phase is left to the events', async () => {
    const shell = await shellWith({ kill_game: null });
    AppStore.selected = 'alpha';
    ensureSession('alpha').phase = 'running';
    await killClientGame();
    await killClientGame('beta');
    expect(shell.calls).toEqual([
      { name: 'kill_game', args: { clientId: 'alpha' } },
      { name: 'kill_game', args: { clientId: 'beta' } },
    ]);
    expect(lines('alpha')).toEqual(['игре отправлена команда завершения']);
    expect(lines('beta')).toEqual(['игре отправлена команда завершения']);
    expect(AppStore.sessions.alpha.phase).toBe('running');
  });

  it.each([
    ['cancel_sync', cancelClientSync],
    ['kill_game', killClientGame],
  ] as const)('a rejected %s shows its text and leaves the session alone', async (name, action) => {
    await shellWith({ [name]: { error: 'отказано' } });
    ensureSession('alpha').phase = 'queued';
    await action('alpha');
    expect(AppStore.error).toBe('отказано');
    expect(AppStore.sessions.alpha.phase).toBe('queued');
    expect(lines('alpha')).toEqual([]);
  });

  it.each([
    ['cancel_sync', cancelClientSync],
    ['kill_game', killClientGame],
  ] as const)('%s without a client calls nothing', async (_, action) => {
    const shell = await shellWith({});
    await action();
    expect(shell.calls).toEqual([]);
  });
});

describe('leaving a run the native side does not end', () => {
  it.each([
    ['play', true, () => playClient('alpha'), 'sync_and_verify'],
    ['sync', true, () => syncClient(), 'sync_and_verify'],
    ['verify', true, () => verifyClient(), 'verify_files_full'],
    ['play', false, () => playClient('alpha'), 'sync_and_verify'],
  ] as const)('a %s run left by cancel (answered: %s) ends as «отменено», and its late failure writes nothing', async (_, answered, start, command) => {
    const run = deferred();
    const cancel = deferred();
    await shellWith({
      [command]: run.reply,
      cancel_sync: answered ? null : cancel.reply,
      get_features: { groups: [], features: [] },
      get_instance_info: [],
    });
    AppStore.selected = 'alpha';
    AppStore.user = aUser;
    let ended = false;
    const flow = start().then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(10);
    expect(AppStore.sessions.alpha.phase).toBe('syncing');
    const cancelled = cancelClientSync('alpha');
    if (!answered) {
      await vi.advanceTimersByTimeAsync(kCancelWaitMs - 10);
      expect(AppStore.sessions.alpha.phase).toBe('syncing');
      await vi.advanceTimersByTimeAsync(20);
    }
    await cancelled;
    await flow;
    expect(ended).toBe(true);
    expect(AppStore.sessions.alpha).toMatchObject({ phase: 'error', error: 'отменено', progress: null });
    run.reject('скачивание прервано');
    await vi.advanceTimersByTimeAsync(10);
    expect(AppStore.sessions.alpha).toMatchObject({ phase: 'error', error: 'отменено' });
  });
});
