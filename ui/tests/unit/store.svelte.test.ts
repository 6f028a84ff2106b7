import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { idMap } from '../../src/store/id-map';
import {
  activeSessions,
  anySessionBusy,
  AppStore,
  appendGameOutput,
  clockStamp,
  CONSOLE_TEXT_LIMIT,
  dismissToast,
  ensureSession,
  findSession,
  initialStore,
  isSessionBusy,
  isSessionRunning,
  logClient,
  logLauncher,
  showToast,
  type Phase,
} from '../../src/store/app.svelte';
import { resetClocks, setClocks } from '../../src/store/clock';

function clearStore(): void {
  AppStore.sessions = idMap();
  AppStore.console.length = 0;
  AppStore.toasts = [];
}

beforeEach(clearStore);
afterEach(() => {
  vi.useRealTimers();
  resetClocks();
});

describe('AppStore', () => {
  it('starts from its initial values, the lists and maps empty', () => {
    // Read before any test writes: every other test only touches sessions, console and toasts.
    expect($state.snapshot(AppStore)).toEqual($state.snapshot(initialStore()));
    const { launcher, route, skin } = AppStore;
    // The values that are not empty, and that the first screens rely on before any reply.
    expect([route, launcher.autoUpdate, launcher.defaultMemoryMb, skin.failed]).toEqual(['clients', true, null, false]);
    for (const key of ['accounts', 'regions', 'profiles', 'instances', 'pinned', 'console', 'toasts'] as const) expect(AppStore[key]).toHaveLength(0);
    for (const key of ['heads', 'banners', 'icons', 'sessions'] as const) {
      expect(Object.keys(AppStore[key])).toEqual([]);
      // Id maps, so an id that names an object member is a key like any other.
      expect(AppStore[key].constructor).toBeUndefined();
    }
  });

  it('each reading of the initial values is new, so a reset shares nothing with what the store held', () => {
    const [a, b] = [initialStore(), initialStore()];
    expect(a).toEqual(b);
    for (const key of ['launcher', 'skin', 'accounts', 'pinned', 'heads', 'sessions', 'console', 'toasts'] as const) expect(a[key]).not.toBe(b[key]);
  });
});

describe('sessions', () => {
  it('findSession creates nothing; ensureSession creates an idle session once', () => {
    expect(findSession(null)).toBeNull();
    expect(findSession('a')).toBeNull();
    expect(findSession('constructor')).toBeNull();
    expect(Object.keys(AppStore.sessions)).toEqual([]);
    const s = ensureSession('a');
    expect($state.snapshot(s)).toEqual({
      clientId: 'a',
      phase: 'idle',
      appState: '',
      progress: null,
      netSpeed: null,
      etaSec: null,
      console: [],
      error: null,
      startedAt: null,
      exitCode: null,
      syncOnly: false,
    });
    s.phase = 'syncing';
    expect(ensureSession('a').phase).toBe('syncing');
    expect(findSession('a')).toBe(s);
  });

  const phases: [Phase, boolean, boolean][] = [
    ['idle', false, false],
    ['queued', true, false],
    ['syncing', true, false],
    ['ready', true, false],
    ['running', false, true],
    ['exited', false, false],
    ['error', false, false],
  ];
  it.each(phases)('phase %s: busy %s, running %s', (phase, busy, running) => {
    const s = ensureSession('c');
    s.phase = phase;
    expect(isSessionBusy(s)).toBe(busy);
    expect(isSessionRunning(s)).toBe(running);
    expect(anySessionBusy()).toBe(busy);
  });

  it('null is neither busy nor running', () => {
    expect(isSessionBusy(null)).toBe(false);
    expect(isSessionRunning(null)).toBe(false);
  });

  it('activeSessions keeps the order of the sessions map', () => {
    for (const [id, phase] of [
      ['z', 'running'],
      ['a', 'idle'],
      ['m', 'queued'],
      ['b', 'error'],
      ['c', 'ready'],
    ] as const) {
      ensureSession(id).phase = phase;
    }
    expect(activeSessions().map((s) => s.clientId)).toEqual(['z', 'm', 'c']);
    expect(anySessionBusy()).toBe(true);
  });
});

describe('logs', () => {
  it('the launcher log keeps 800 lines and the new one', () => {
    for (let i = 0; i < 1000; i++) logLauncher(`line ${i}`);
    expect(AppStore.console.length).toBe(801);
    expect(AppStore.console[0]).toBe('line 199');
    expect(AppStore.console[800]).toBe('line 999');
  });

  it('a game batch lands whole, then the console is cut to 50,000 in place', () => {
    const s = ensureSession('g');
    for (let i = 0; i < 50_000; i++) s.console.push({ t: `old ${i}`, src: 'out' });
    const list = s.console;
    appendGameOutput('g', [
      [false, 'a'],
      [true, 'b'],
      [false, 'c'],
    ]);
    expect(s.console).toBe(list);
    expect(s.console.length).toBe(50_000);
    expect(s.console[0].t).toBe('old 3');
    expect($state.snapshot(s.console.slice(-3))).toEqual([
      { t: 'a', src: 'out' },
      { t: 'b', src: 'err' },
      { t: 'c', src: 'out' },
    ]);
  });

  it('a batch longer than the cap keeps its own last 50,000 lines', () => {
    const lines: [boolean, string][] = [];
    for (let i = 0; i < 50_010; i++) lines.push([false, `l${i}`]);
    logClient('h', 'first');
    appendGameOutput('h', lines);
    const c = findSession('h')!.console;
    expect(c.length).toBe(50_000);
    expect(c[0].t).toBe('l10');
    expect(c[49_999].t).toBe('l50009');
  });

  it('long lines are kept up to the text limit, newest first, whatever their count', () => {
    const long = 'x'.repeat(64 * 1024);
    const perLine = long.length + 8;
    for (let b = 0; b < 6; b++) {
      const lines: [boolean, string][] = [];
      for (let i = 0; i < 100; i++) lines.push([false, `${String(b * 100 + i).padStart(7, '0')} ${long}`]);
      appendGameOutput('t', lines);
    }
    const c = findSession('t')!.console;
    const kept = Math.floor(CONSOLE_TEXT_LIMIT / perLine);
    expect(c.length).toBe(kept);
    expect(c[c.length - 1].t.slice(0, 7)).toBe('0000599');
    expect(c[0].t.slice(0, 7)).toBe(String(600 - kept).padStart(7, '0'));
    // Short lines after them push the long ones out line by line, not all at once.
    logClient('t', 'short');
    expect(c.length).toBe(kept + 1);
    c.length = 0;
    appendGameOutput('t', [[false, long]]);
    expect(c.length).toBe(1);
  });

  it('one line longer than the text limit is still shown', () => {
    appendGameOutput('u', [[false, 'a']]);
    appendGameOutput('u', [[false, 'y'.repeat(CONSOLE_TEXT_LIMIT + 1)]]);
    const c = findSession('u')!.console;
    expect(c.length).toBe(1);
    expect(c[0].t.length).toBe(CONSOLE_TEXT_LIMIT + 1);
  });

  it('views follow appends and trims of a console', () => {
    const s = ensureSession('v');
    const seen: string[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        const c = s.console;
        seen.push(`${c.length}:${c.length ? c[c.length - 1].t : ''}`);
      });
    });
    flushSync();
    appendGameOutput('v', [
      [false, 'x'],
      [true, 'y'],
    ]);
    flushSync();
    logClient('v', 'z');
    flushSync();
    s.console.length = 0;
    flushSync();
    stop();
    expect(seen).toEqual(['0:', '2:y', '3:z', '0:']);
    expect(Array.isArray(s.console)).toBe(true);
    expect(JSON.stringify(AppStore.sessions.v.console)).toBe('[]');
  });

  it('logClient creates the session and defaults to the launcher source', () => {
    logClient('n', 'hello');
    logClient('n', 'oops', 'err');
    expect($state.snapshot(findSession('n')!.console)).toEqual([
      { t: 'hello', src: 'launcher' },
      { t: 'oops', src: 'err' },
    ]);
  });

  it('clockStamp is the local time of day', () => {
    setClocks({ wall: () => Date.UTC(2026, 5, 1, 21, 4, 5) }); // 00:04:05 in Moscow
    expect(clockStamp()).toBe('00:04:05');
  });
});

describe('toasts', () => {
  it('each toast leaves 5.2 s after it was shown; dismissing one leaves the other', () => {
    vi.useFakeTimers();
    showToast('success', 'one');
    vi.advanceTimersByTime(1000);
    showToast('gold', 'two', 'sub');
    const [first, second] = $state.snapshot(AppStore.toasts);
    expect(second.id).toBe(first.id + 1);
    expect(first).toEqual({ id: first.id, kind: 'success', title: 'one' });
    expect(second).toEqual({ id: second.id, kind: 'gold', title: 'two', sub: 'sub' });
    vi.advanceTimersByTime(4199);
    expect(AppStore.toasts.length).toBe(2);
    vi.advanceTimersByTime(1);
    expect(AppStore.toasts.map((t) => t.title)).toEqual(['two']);
    vi.advanceTimersByTime(999);
    expect(AppStore.toasts.length).toBe(1);
    vi.advanceTimersByTime(1);
    expect(AppStore.toasts.length).toBe(0);
  });

  it('closing the first by hand does not shorten the second', () => {
    vi.useFakeTimers();
    showToast('success', 'one');
    vi.advanceTimersByTime(1000);
    showToast('success', 'two');
    dismissToast(AppStore.toasts[0].id);
    expect(AppStore.toasts.map((t) => t.title)).toEqual(['two']);
    vi.advanceTimersByTime(5199);
    expect(AppStore.toasts.length).toBe(1);
    dismissToast(12345);
    expect(AppStore.toasts.length).toBe(1);
    vi.advanceTimersByTime(1);
    expect(AppStore.toasts.length).toBe(0);
  });
});
