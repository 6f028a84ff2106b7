import { act, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RegionRow } from '../../src/ipc';
import { kLongestWaitMs } from '../../src/lib/wait-limit';
import { AppStore, ensureSession, newSession, showToast, type ClientSession, type Route } from '../../src/store/app.svelte';
import { resetClocks, setClocks } from '../../src/store/clock';
import FlagIcon from '../../src/views/common/FlagIcon.svelte';
import MirrorDialog from '../../src/views/common/MirrorDialog.svelte';
import ToastStack from '../../src/views/common/ToastStack.svelte';
import { flagKey, flagStripes } from '../../src/views/common/flags';
import MainView from '../../src/views/main/MainView.svelte';
import Sidebar from '../../src/views/main/Sidebar.svelte';
import { activeNavRoute, clientMonogram, platformLabel, privilegeLine, sessionStatusText } from '../../src/views/main/status';
import { shortUuid } from '../../src/lib/ids';
import { installFakeShell, removeFakeShell } from './fake-shell';
import { aUser, callNames, deferred, resetStore } from './store-reset';

// 2026-03-10 12:00 UTC, 15:00 in Moscow.
const NOW = Date.UTC(2026, 2, 10, 12, 0, 0);
let wall = NOW;

function session(patch: Partial<ClientSession>): ClientSession {
  return { ...newSession('alpha'), ...patch };
}

function region(id: string, pingMs: unknown, online = true, selected = false): RegionRow {
  return { id, name: `R ${id}`, apiUrl: '', dlUrl: '', online, pingMs: pingMs as number | null, selected };
}

beforeEach(() => {
  resetStore();
  Object.assign(AppStore, {
    sidebarCollapsed: false,
    mirrorDialogOpen: false,
    supportDialogOpen: false,
    addingAccount: false,
    skin: { uuid: null, head: null, render: null, failed: false },
  });
  wall = NOW;
  setClocks({ wall: () => wall });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeShell();
  resetClocks();
  document.body.innerHTML = '';
});

describe('derived texts', () => {
  const progress = { clientId: 'alpha', stage: 'download' as const, current: '', done: 30, total: 120, bytesDone: 0, bytesTotal: 0 };
  it.each([
    ['queued', session({ phase: 'queued' }), 'ждёт очереди'],
    ['syncing without progress', session({ phase: 'syncing' }), 'подготовка…'],
    ['syncing by files', session({ phase: 'syncing', progress }), 'скачивание · 30/120'],
    ['syncing by bytes', session({ phase: 'syncing', progress: { ...progress, bytesDone: 1, bytesTotal: 3 } }), 'скачивание · 33%'],
    ['syncing with no totals', session({ phase: 'syncing', progress: { ...progress, total: 0 } }), 'подготовка…'],
    ['ready', session({ phase: 'ready' }), 'запуск JVM…'],
    ['running', session({ phase: 'running', startedAt: NOW - 3725_000 }), 'игра идёт · 01:02:05'],
    ['running without a start', session({ phase: 'running' }), 'игра идёт'],
    ['idle', session({ phase: 'idle' }), ''],
    ['exited', session({ phase: 'exited' }), ''],
  ])('status of %s', (_, s, text) => {
    expect(sessionStatusText(s)).toBe(text);
  });

  it.each([
    ['no privilege', null, 'Игрок'],
    ['an end in 3 days', { name: 'VIP', until: new Date(NOW + 3 * 86_400_000 - 1000).toISOString() }, 'VIP · 3 дня'],
    ['an end in 1 day', { name: 'VIP', until: new Date(NOW + 3600_000).toISOString() }, 'VIP · 1 день'],
    ['no end', { name: 'Премиум' }, 'Премиум'],
    ['an unreadable end', { name: 'Премиум', until: 'когда-нибудь' }, 'Премиум'],
    ['no name and no end', { id: 'x' }, ''],
  ])('account line with %s', (_, p, text) => {
    expect(privilegeLine(p)).toBe(text);
  });

  it('short uuid, monogram, platform and active route', () => {
    expect(shortUuid('0a1b2c3d-4e5f-6789-abcd-ef0123456789')).toBe('0a1b2c3d…6789');
    expect(shortUuid('')).toBe('');
    expect(clientMonogram('vanilla-plus')).toBe('VAN');
    expect(clientMonogram('ab')).toBe('AB');
    expect(platformLabel('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15')).toBe('linux-x64');
    expect(platformLabel('Mozilla/5.0 (Windows NT 10.0; Win64; x64)')).toBe('win-x64');
    expect(platformLabel('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe('mac');
    expect((['clients', 'clientSettings', 'launch', 'profile', 'settings', 'other'] as Route[]).map(activeNavRoute)).toEqual([
      'clients',
      'clients',
      'clients',
      'profile',
      'settings',
      'other',
    ]);
  });
});

describe('Sidebar', () => {
  beforeEach(() => {
    installFakeShell({ replies: { get_features: { groups: [], features: [] } } });
    AppStore.user = { ...aUser, username: 'Steve' };
  });

  it('ticks once a second only while a session is active', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    render(Sidebar);
    expect(vi.getTimerCount()).toBe(0);
    const s = ensureSession('alpha');
    await act(() => {
      s.phase = 'running';
      s.startedAt = NOW - 3725_000;
    });
    expect(screen.getByText('игра идёт · 01:02:05')).toBeTruthy();
    expect(vi.getTimerCount()).toBe(1);
    wall += 1000;
    await act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText('игра идёт · 01:02:06')).toBeTruthy();
    await act(() => {
      s.phase = 'exited';
    });
    expect(vi.getTimerCount()).toBe(0);
    expect(screen.queryByText(/игра идёт/)).toBeNull();
  });

  it('greets when made and when the user is replaced, not by the clock', async () => {
    wall = Date.UTC(2026, 2, 10, 8, 59, 0); // 11:59 in Moscow
    render(Sidebar);
    expect(screen.getByText('Доброе утро, Steve')).toBeTruthy();
    wall = Date.UTC(2026, 2, 10, 9, 1, 0);
    const s = ensureSession('alpha');
    await act(() => {
      s.phase = 'queued';
    });
    expect(screen.getByText('Доброе утро, Steve')).toBeTruthy();
    await act(() => {
      AppStore.user = { ...aUser, username: 'Alex' };
    });
    expect(screen.getByText('Добрый день, Alex')).toBeTruthy();
  });

  it('falls back to the short uuid for an empty account line, and uses the head only of this player', async () => {
    AppStore.user = { ...aUser, uuid: '0a1b2c3d-4e5f-6789-abcd-ef0123456789', profile: { privileges: [{ id: 'p' }] } };
    AppStore.skin = { uuid: 'someone-else', head: 'data:image/png;base64,AA==', render: null, failed: false };
    const { container } = render(Sidebar);
    expect(screen.getByText('0a1b2c3d…6789').classList.contains('mono')).toBe(true);
    expect(container.querySelector('.side-account img')).toBeNull();
    expect(container.querySelector('.side-account .avatar-letter')!.textContent).toBe('S');
    await act(() => {
      AppStore.skin = { uuid: '0a1b2c3d-4e5f-6789-abcd-ef0123456789', head: 'data:image/png;base64,AA==', render: null, failed: false };
    });
    expect(container.querySelector('.side-account img')!.getAttribute('src')).toBe('data:image/png;base64,AA==');
  });

  it('the account card opens the profile, its switch button only the accounts dialog', async () => {
    render(Sidebar);
    AppStore.route = 'settings';
    await fireEvent.click(screen.getByTitle('Переключить аккаунт'));
    expect(AppStore.accountsDialogOpen).toBe(true);
    expect(AppStore.route).toBe('settings');
    await fireEvent.keyDown(screen.getByRole('group', { name: 'Steve — профиль' }), { key: 'Enter' });
    expect(AppStore.route).toBe('profile');
  });

  it('the mirror chip: the region with its ping, "выбрать…" without one; a ping that is no number is left out', async () => {
    const { container } = render(Sidebar);
    expect(container.querySelector('.side-mirror-name')!.textContent!.trim()).toBe('выбрать…');
    expect(container.querySelector('.side-mirror .dot')!.classList.contains('offline')).toBe(true);
    await act(() => {
      AppStore.regions = [{ ...region('ru', 'fast', true, true), name: '' }];
    });
    expect(container.querySelector('.side-mirror-name')!.textContent).toBe('ru');
    expect(container.querySelector('.side-mirror .dot')!.classList.contains('online')).toBe(true);
    await fireEvent.click(container.querySelector('.side-mirror')!);
    expect(AppStore.mirrorDialogOpen).toBe(true);
  });

  it('the rail: titles, a monogram for a client without icon, a globe without a region', async () => {
    AppStore.sidebarCollapsed = true;
    ensureSession('vanilla').phase = 'syncing';
    const { container } = render(Sidebar);
    expect(screen.getByTitle('vanilla · подготовка…').querySelector('.rail-monogram')!.textContent).toBe('VAN');
    expect(screen.getByTitle('Выбрать зеркало')).toBeTruthy();
    expect(screen.getByTitle('Steve — профиль')).toBeTruthy();
    expect(container.querySelector('.rail-session .dot')!.classList.contains('pulse')).toBe(true);
    await act(() => {
      AppStore.regions = [region('de', null, false, true)];
    });
    expect(screen.getByTitle('Зеркало: R de · ? мс')).toBeTruthy();
    await fireEvent.click(screen.getByTitle('Развернуть панель'));
    expect(AppStore.sidebarCollapsed).toBe(false);
  });
});

describe('MirrorDialog', () => {
  const rows = [region('ru', 40, true, true), region('de', 120), region('jp', null, false)];

  function open(): void {
    AppStore.regions = rows;
    AppStore.mirrorDialogOpen = true;
  }

  it('picks the selected region on opening and again on every new list', async () => {
    const shell = installFakeShell({ replies: { list_regions: rows } });
    open();
    render(MirrorDialog);
    const radios = () => screen.getAllByRole('radio').map((r) => r.getAttribute('aria-checked'));
    expect(radios()).toEqual(['true', 'false']);
    await fireEvent.click(screen.getByText('R de'));
    expect(radios()).toEqual(['false', 'true']);
    await fireEvent.click(screen.getByRole('button', { name: /Обновить пинги/ }));
    await act(() => Promise.resolve());
    await vi.waitFor(() => expect(radios()).toEqual(['true', 'false']));
    expect(callNames(shell)).toEqual(['list_regions']);
  });

  it('an offline row cannot be picked', async () => {
    installFakeShell();
    open();
    render(MirrorDialog);
    const offline = screen.getByText('R jp').closest('.pick-row')!;
    expect(offline.classList.contains('offline')).toBe(true);
    expect(within(offline as HTMLElement).getByText('недоступно')).toBeTruthy();
    await fireEvent.click(offline);
    expect(screen.getAllByRole('radio').map((r) => r.getAttribute('aria-checked'))).toEqual(['true', 'false']);
  });

  it('Escape closes it only while open; a click closes only on the backdrop itself', async () => {
    installFakeShell();
    render(MirrorDialog);
    const escape = () => fireEvent.keyDown(window, { key: 'Escape' });
    await escape();
    expect(AppStore.mirrorDialogOpen).toBe(false);
    await act(open);
    await fireEvent.click(screen.getByRole('dialog', { name: 'Выбор зеркала' }));
    expect(AppStore.mirrorDialogOpen).toBe(true);
    await fireEvent.click(document.querySelector('.backdrop')!);
    expect(AppStore.mirrorDialogOpen).toBe(false);
    await act(open);
    await escape();
    expect(AppStore.mirrorDialogOpen).toBe(false);
    await act(open);
    await fireEvent.click(screen.getByRole('button', { name: 'Отмена' }));
    expect(AppStore.mirrorDialogOpen).toBe(false);
  });

  it('choosing the selected region makes no call; another one is selected, and it closes even on failure', async () => {
    const shell = installFakeShell({ replies: { select_region: { error: 'нет сети' } } });
    open();
    render(MirrorDialog);
    await fireEvent.click(screen.getByRole('button', { name: 'Выбрать' }));
    expect(shell.calls).toEqual([]);
    expect(AppStore.mirrorDialogOpen).toBe(false);
    await act(open);
    await fireEvent.click(screen.getByText('R de'));
    await fireEvent.click(screen.getByRole('button', { name: 'Выбрать' }));
    await vi.waitFor(() => expect(AppStore.mirrorDialogOpen).toBe(false));
    expect(shell.calls).toEqual([{ name: 'select_region', args: { regionId: 'de' } }]);
    expect(AppStore.error).toBe('нет сети');
  });

  it('refresh is disabled while it runs and enabled again after a failure', async () => {
    const reply = deferred();
    installFakeShell({ replies: { list_regions: reply.reply } });
    open();
    render(MirrorDialog);
    const button = screen.getByRole('button', { name: /Обновить пинги/ }) as HTMLButtonElement;
    await fireEvent.click(button);
    expect(button.disabled).toBe(true);
    reply.reject('нет сети');
    await vi.waitFor(() => expect(button.disabled).toBe(false));
    expect(AppStore.regions).toEqual(rows);
  });

  it('nothing picked: "Выбрать" is disabled', () => {
    installFakeShell();
    AppStore.regions = [region('de', 50)];
    AppStore.mirrorDialogOpen = true;
    render(MirrorDialog);
    expect((screen.getByRole('button', { name: 'Выбрать' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('ToastStack', () => {
  it('stacks oldest first, draws no empty sub, marks gold, and each leaves after 5200 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { container } = render(ToastStack);
    expect(container.querySelector('.toasts')).toBeNull();
    await act(() => {
      showToast('success', 'Первый', 'строка');
      vi.advanceTimersByTime(1000);
      showToast('gold', 'Второй', '');
      vi.advanceTimersByTime(1000);
      showToast('success', 'Третий');
    });
    const toasts = () => [...container.querySelectorAll('.toast')];
    expect(toasts().map((t) => t.querySelector('.toast-title')!.textContent)).toEqual(['Первый', 'Второй', 'Третий']);
    expect(toasts().map((t) => t.querySelector('.toast-sub')?.textContent ?? null)).toEqual(['строка', null, null]);
    expect(toasts().map((t) => t.classList.contains('gold'))).toEqual([false, true, false]);
    await act(() => vi.advanceTimersByTime(3200));
    expect(toasts().map((t) => t.querySelector('.toast-title')!.textContent)).toEqual(['Второй', 'Третий']);
    await fireEvent.click(within(toasts()[1] as HTMLElement).getByTitle('Закрыть'));
    expect(toasts().length).toBe(1);
    await act(() => vi.advanceTimersByTime(1000));
    expect(container.querySelector('.toasts')).toBeNull();
  });
});

describe('FlagIcon', () => {
  it.each([
    ['RU', 'ru'],
    ['ru-msk', 'ru'],
    ['ru_2', 'ru'],
    ['DE-fra', 'de'],
    ['jp', 'jp'],
    ['', ''],
  ])('id %j keys "%s"', (code, key) => {
    expect(flagKey(code)).toBe(key);
  });

  it.each([
    ['RU', 'flag-clip-ru', 'ru'],
    ['ru-msk', 'flag-clip-ru', 'ru'],
    ['ru_2', 'flag-clip-ru', 'ru'],
    ['eu', 'flag-clip-eu', 'eu'],
    ['jp', 'flag-clip-jp', 'globe'],
    ['', 'flag-clip-', 'globe'],
  ])('%j draws clip %s as %s', (code, clip, drawn) => {
    const { container } = render(FlagIcon, { code, size: 24 });
    const svg = container.querySelector('svg')!;
    expect(svg.querySelector('clipPath')!.id).toBe(clip);
    expect(svg.dataset.flag).toBe(drawn);
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual(['24', '16', '0 0 24 16']);
  });

  it('stripes by count and direction, the extra 0.2, and the twelve European dots', () => {
    expect(flagStripes('ru').map((s) => [s.y, s.height, s.fill])).toEqual([
      [0, 16 / 3 + 0.2, '#ffffff'],
      [16 / 3, 16 / 3 + 0.2, '#0039a6'],
      [32 / 3, 16 / 3 + 0.2, '#d52b1e'],
    ]);
    expect(flagStripes('fr').map((s) => [s.x, s.width])).toEqual([
      [0, 8.2],
      [8, 8.2],
      [16, 8.2],
    ]);
    expect(flagStripes('us').length).toBe(7);
    const { container } = render(FlagIcon, { code: 'EU' });
    const dots = [...container.querySelectorAll('circle')];
    expect(dots.length).toBe(12);
    const d = dots[3];
    expect(Math.hypot(Number(d.getAttribute('cx')) - 12, Number(d.getAttribute('cy')) - 8)).toBeCloseTo(5.2, 9);
    expect(container.querySelector('svg')!.getAttribute('height')).toBe('12');
  });
});

describe('MainView', () => {
  it('outside the shell: the notice and not one call', () => {
    const { container } = render(MainView);
    expect(container.querySelector('h1')!.textContent).toBe('Orvalis');
    expect(container.textContent).toContain('Запущено в обычном браузере —');
    expect(container.querySelector('.sidebar')).toBeNull();
  });

  it('starts once on mount; signed out, the overlays still open over the sign-in body', async () => {
    const shell = installFakeShell({ replies: { get_me: null } });
    const { container } = render(MainView);
    await vi.waitFor(() => expect(shell.listens.length).toBe(4));
    expect(callNames(shell)[0]).toBe('app_version');
    expect(container.querySelector('.sidebar')).toBeNull();
    await act(() => {
      AppStore.mirrorDialogOpen = true;
      showToast('gold', 'Внимание');
    });
    expect(screen.getByRole('dialog', { name: 'Выбор зеркала' })).toBeTruthy();
    expect(screen.getByText('Внимание')).toBeTruthy();
  });

  it('signed in: sidebar, the help button opens support, unknown routes show no screen', async () => {
    installFakeShell({ replies: { get_me: null } });
    AppStore.user = { ...aUser, username: 'Steve' };
    const { container } = render(MainView);
    expect(container.querySelector('.sidebar')).not.toBeNull();
    await fireEvent.click(screen.getByTitle('Помощь с клиентом'));
    expect(AppStore.supportDialogOpen).toBe(true);
    await act(() => {
      AppStore.route = 'nowhere' as Route;
    });
    expect(container.querySelector('.content')!.children.length).toBe(1);
    await act(() => {
      AppStore.addingAccount = true;
    });
    expect(container.querySelector('.sidebar')).toBeNull();
  });
});

describe('a refresh the native side never answers', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('gives «Обновить пинги» back once the longest wait has passed', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    installFakeShell({ replies: { list_regions: () => new Promise(() => {}) } });
    AppStore.mirrorDialogOpen = true;
    render(MirrorDialog);
    const button = screen.getByRole('button', { name: /Обновить пинги/ }) as HTMLButtonElement;
    await fireEvent.click(button);
    expect(button.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(kLongestWaitMs - 100);
    expect(button.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(button.disabled).toBe(false);
  });
});
