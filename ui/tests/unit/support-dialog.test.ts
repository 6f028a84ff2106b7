import { fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppStore, ensureSession, logClient, logLauncher } from '../../src/store/app.svelte';
import { kCollectLeft } from '../../src/actions/support.svelte';
import SupportDialog from '../../src/views/support/SupportDialog.svelte';
import { collectStamp, pluralFiles, supportConsole } from '../../src/views/support/collect';
import { installFakeShell, removeFakeShell, type FakeShell } from './fake-shell';
import { deferred, resetStore } from './store-reset';

const ESC = '\u001b';
const flush = () => vi.advanceTimersByTimeAsync(0);

function shell(replies: Record<string, unknown> = {}): FakeShell {
  return installFakeShell({ replies: { open_support_folder: null, open_external: null, ...replies } });
}

function argsOf(s: FakeShell, name: string): unknown[] {
  return s.calls.filter((c) => c.name === name).map((c) => c.args);
}

const report = (files: unknown, sizeBytes = 2048, zip: unknown = 'orvalis-report-2026-01-10-09-05.zip') => ({
  files,
  path: '/data/support/x.zip',
  sizeBytes,
  zip,
});

async function opened(): Promise<void> {
  render(SupportDialog);
  AppStore.supportDialogOpen = true;
  await flush();
}

const stepState = () =>
  [...document.querySelectorAll('.support-step')].map((s) => (s.classList.contains('done') ? 'done' : s.classList.contains('current') ? 'current' : 'later'));

beforeEach(() => {
  resetStore();
  AppStore.supportDialogOpen = false;
  vi.useFakeTimers();
  vi.setSystemTime(Date.UTC(2026, 0, 10, 9, 5, 42));
});
afterEach(() => {
  removeFakeShell();
  document.body.innerHTML = '';
  AppStore.supportDialogOpen = false;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('support collection inputs', () => {
  it.each([
    [new Date(Date.UTC(2026, 0, 10, 9, 5, 42, 999)), '2026-01-10-09-05'],
    [new Date(Date.UTC(1999, 11, 31, 23, 59, 59)), '1999-12-31-23-59'],
    // Local time does not matter: the stamp is UTC.
    [new Date('2026-06-01T02:30:00+03:00'), '2026-05-31-23-30'],
  ])('stamp of %s is %s', (date, stamp) => {
    expect(collectStamp(date)).toBe(stamp);
    expect(stamp).toMatch(/^\d{4}-\d\d-\d\d-\d\d-\d\d$/);
  });

  it.each([
    [0, '0 файлов'],
    [1, '1 файл'],
    [2, '2 файла'],
    [3, '3 файла'],
    [4, '4 файла'],
    [5, '5 файлов'],
    [11, '11 файлов'],
    [21, '21 файл'],
    [22, '22 файла'],
    [112, '112 файлов'],
  ])('%i → %s', (n, text) => {
    expect(pluralFiles(n)).toBe(text);
  });

  it('the console is the launcher log, then the selected client console without colour codes', () => {
    logLauncher('[10:00:00] старт');
    logLauncher('[10:00:01] регионы');
    logClient('other', 'not sent');
    logClient('demo', `${ESC}[31mred${ESC}[0m line`, 'out');
    logClient('demo', `${ESC}[1;33mbold ${ESC}[0mtail`, 'err');
    expect(supportConsole()).toEqual(['[10:00:00] старт', '[10:00:01] регионы']);
    AppStore.selected = 'demo';
    expect(supportConsole()).toEqual(['[10:00:00] старт', '[10:00:01] регионы', 'red line', 'bold tail']);
    AppStore.selected = 'no-session';
    expect(supportConsole()).toEqual(['[10:00:00] старт', '[10:00:01] регионы']);
  });
});

describe('SupportDialog', () => {
  it('shows nothing while closed; opens at "start" with its head and step row', async () => {
    shell();
    render(SupportDialog);
    expect(document.querySelector('.backdrop')).toBeNull();
    AppStore.version = '0.3.1';
    AppStore.supportDialogOpen = true;
    await flush();
    const dialog = screen.getByRole('dialog', { name: 'Помощь с клиентом' });
    expect(dialog.classList.contains('support-modal')).toBe(true);
    expect(document.querySelector('.backdrop-support')).toBeTruthy();
    expect(document.querySelector('.support-sub')!.textContent).toBe('лаунчер\u00A0· лаунчер 0.3.1');
    expect([...document.querySelectorAll('.step-name')].map((s) => s.textContent)).toEqual(['Сбор данных', 'Файлы', 'Тикет']);
    expect(stepState()).toEqual(['current', 'later', 'later']);
    expect([...document.querySelectorAll('.step-num')].map((s) => s.textContent!.trim())).toEqual(['1', '2', '3']);
    expect(screen.getByText(/^Возникла проблема с клиентом или лаунчером\?/)).toBeTruthy();
  });

  it.each([
    ['demo', '', 'demo'],
    ['demo', '0.3.1', 'demo\u00A0· лаунчер 0.3.1'],
    [null, '', 'лаунчер'],
  ])('head for client %s and version %j', async (selected, version, text) => {
    shell();
    Object.assign(AppStore, { selected, version });
    await opened();
    expect(document.querySelector('.support-sub')!.textContent).toBe(text);
  });

  it('Начать without a client sends clientId null, the launcher log only and the stamp; then done, ticket', async () => {
    const answer = deferred();
    const s = shell({ collect_support: answer.reply });
    logLauncher('[12:00:00] one');
    logClient('demo', 'client line');
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    expect(argsOf(s, 'collect_support')).toEqual([{ clientId: null, console: ['[12:00:00] one'], stamp: '2026-01-10-09-05' }]);
    expect(screen.getByText(/^Собираем информацию о системе/)).toBeTruthy();
    expect(screen.getByText('system.json · launcher.log · latest.log')).toBeTruthy();
    const busy = screen.getByRole('button', { name: 'Собираем…' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    expect(stepState()).toEqual(['current', 'later', 'later']);
    answer.resolve(report(['system.json']));
    await flush();
    expect(screen.getByText('Готово — диагностика собрана в архив.')).toBeTruthy();
    expect(screen.getByText('1 файл · 2 КБ')).toBeTruthy();
    expect(stepState()).toEqual(['done', 'current', 'later']);
    await fireEvent.click(screen.getByRole('button', { name: 'Продолжить' }));
    expect(stepState()).toEqual(['done', 'done', 'current']);
    expect(screen.getByText('orvalis-report-2026-01-10-09-05.zip')).toBeTruthy();
    expect(screen.getByText('system.json')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Написать в поддержку' }));
    await flush();
    expect(argsOf(s, 'open_external')).toEqual([{ url: 'https://orvalis.invalid' }]);
  });

  it('with a selected client the console ends with its lines without escape sequences', async () => {
    const s = shell({ collect_support: report(['system.json', 'launcher.log', 'latest.log'], 5 * 1024 * 1024) });
    logLauncher('[12:00:00] one');
    ensureSession('demo');
    logClient('demo', `${ESC}[31mred ${ESC}[0m`, 'out');
    AppStore.selected = 'demo';
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    expect(argsOf(s, 'collect_support')).toEqual([{ clientId: 'demo', console: ['[12:00:00] one', 'red '], stamp: '2026-01-10-09-05' }]);
    expect(screen.getByText('3 файла · 5 МБ')).toBeTruthy();
  });

  it.each([
    ['no files and no zip', { path: '/x', sizeBytes: 10 }, '0 файлов · 10 Б', ''],
    ['files not a list', { files: 'system.json', zip: 7, sizeBytes: 'x' }, '0 файлов · 0 Б', ''],
    ['a reply that is not an object', 'ok', '0 файлов · 0 Б', ''],
  ])('%s: the done card still shows', async (_n, reply, line, zip) => {
    shell({ collect_support: reply });
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    expect(screen.getByText(line)).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Продолжить' }));
    expect(document.querySelector('.zip')!.textContent).toBe(zip);
  });

  it('a rejection shows "Не удалось собрать данные" with its text; Повторить collects again', async () => {
    let n = 0;
    const s = shell({ collect_support: () => (++n === 1 ? Promise.reject('zip: нет места на диске') : report(['system.json', 'launcher.log'])) });
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toContain('Не удалось собрать данные');
    expect(screen.getByRole('alert').textContent).toContain('zip: нет места на диске');
    expect(stepState()).toEqual(['current', 'later', 'later']);
    await fireEvent.click(screen.getByRole('button', { name: 'Повторить' }));
    await flush();
    expect(argsOf(s, 'collect_support').length).toBe(2);
    expect(screen.getByText('2 файла · 2 КБ')).toBeTruthy();
  });

  it('Открыть папку calls open_support_folder without waiting and shows nothing when it fails', async () => {
    const s = shell({ collect_support: report(['system.json']), open_support_folder: { error: 'xdg-open: нет' } });
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Продолжить' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Открыть папку' }));
    await flush();
    expect(argsOf(s, 'open_support_folder')).toEqual([{}]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(AppStore.error).toBeNull();
  });

  it('a failing site button lands in AppStore.error', async () => {
    shell({ collect_support: report(['system.json']), open_external: { error: 'разрешены только http(s)-ссылки' } });
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Продолжить' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Написать в поддержку' }));
    await flush();
    expect(AppStore.error).toBe('разрешены только http(s)-ссылки');
  });

  it.each([
    ['Escape', async () => fireEvent.keyDown(window, { key: 'Escape' })],
    ['the overlay', async () => fireEvent.click(document.querySelector('.backdrop')!)],
    ['the cross', async () => fireEvent.click(screen.getByTitle('Закрыть'))],
    ['Отменить', async () => fireEvent.click(screen.getByRole('button', { name: 'Отменить' }))],
  ])('%s closes it', async (_how, act) => {
    shell();
    await opened();
    await act();
    expect(AppStore.supportDialogOpen).toBe(false);
    await flush();
    expect(document.querySelector('.backdrop')).toBeNull();
  });

  it('closing in "ticket" and opening again starts at "start"; a running collection is not stopped', async () => {
    const answer = deferred();
    const s = shell({ collect_support: report(['system.json']) });
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Продолжить' }));
    AppStore.supportDialogOpen = false;
    await flush();
    AppStore.supportDialogOpen = true;
    await flush();
    expect(screen.getByRole('button', { name: 'Начать' })).toBeTruthy();
    expect(stepState()).toEqual(['current', 'later', 'later']);
    // A collection left running by a close ends natively; its late reply leaves the new opening alone.
    s.replies!.collect_support = answer.reply;
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    AppStore.supportDialogOpen = false;
    await flush();
    AppStore.supportDialogOpen = true;
    await flush();
    answer.resolve(report(['system.json']));
    await flush();
    expect(screen.getByRole('button', { name: 'Начать' })).toBeTruthy();
    expect(argsOf(s, 'collect_support').length).toBe(2);
  });

  it('a collection that is never answered is left by Отменить: the dialog stays at "start" with Начать back and focused, and the late reply changes nothing', async () => {
    const answer = deferred();
    const s = shell({ collect_support: answer.reply });
    await opened();
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    expect((screen.getByRole('button', { name: 'Собираем…' }) as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Отменить' }));
    await flush();
    expect(AppStore.supportDialogOpen).toBe(true);
    const start = screen.getByRole('button', { name: 'Начать' }) as HTMLButtonElement;
    expect(start.disabled).toBe(false);
    expect(document.activeElement).toBe(start);
    expect(screen.getByRole('status').textContent).toBe(kCollectLeft);
    expect(stepState()).toEqual(['current', 'later', 'later']);
    answer.resolve(report(['system.json']));
    await flush();
    expect(screen.queryByText('Готово — диагностика собрана в архив.')).toBeNull();
    expect(screen.getByRole('button', { name: 'Начать' })).toBeTruthy();
    // A new collection goes through, and the note of the left one goes.
    s.replies!.collect_support = report(['system.json']);
    await fireEvent.click(screen.getByRole('button', { name: 'Начать' }));
    await flush();
    expect(screen.getByText('Готово — диагностика собрана в архив.')).toBeTruthy();
    expect(screen.queryByRole('status')).toBeNull();
    // Отменить outside a collection closes the dialog, as before.
    await fireEvent.click(screen.getByRole('button', { name: 'Отменить' }));
    expect(AppStore.supportDialogOpen).toBe(false);
  });
});
