// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { ProgressPayload } from '../../src/ipc';
import { newSession, type ClientSession, type Phase } from '../../src/store/app.svelte';
import { atEnd, barWidth, countsLine, headerSub, hiddenLines, launchSteps, percentFigure, percentOf, runFacts } from '../../src/views/launch/progress';

function progress(extra: Partial<ProgressPayload> = {}): ProgressPayload {
  return { clientId: 'a', stage: 'download', done: 0, total: 0, bytesDone: 0, bytesTotal: 0, current: 'x.jar', ...extra };
}

function session(phase: Phase, extra: Partial<ClientSession> = {}): ClientSession {
  return Object.assign(newSession('a'), { phase }, extra);
}

const GiB = 1024 ** 3;

describe('progress texts', () => {
  const table: [string, ClientSession | null, string, string, number][] = [
    ['no session', null, 'запуск начнётся автоматически', '—', 0],
    [
      'by bytes',
      session('syncing', { progress: progress({ done: 1200, total: 3400, bytesDone: GiB, bytesTotal: 2 * GiB }) }),
      '1\u00A0200 из 3\u00A0400 файлов · 1.0 ГБ / 2.0 ГБ',
      '50.0',
      50,
    ],
    ['by files when no byte total', session('syncing', { progress: progress({ done: 1, total: 3 }) }), '1 из 3 файлов ', '33.3', 100 / 3],
    ['no totals at all', session('syncing', { progress: progress() }), '0 из 0 файлов ', '—', 0],
    ['progress wins over running', session('running', { progress: progress({ done: 2, total: 2 }) }), '2 из 2 файлов ', '100.0', 100],
    ['running', session('running'), 'все файлы на месте', '100', 100],
    ['queued', session('queued'), 'ждёт очереди скачивания…', '—', 0],
    ['busy', session('syncing'), 'подготовка…', '—', 0],
    ['ready and launching: the bar full, the figure "—"', session('ready', { appState: 'ready' }), 'подготовка…', '—', 100],
    ['launching detail', session('ready', { appState: 'launching: java -jar' }), 'подготовка…', '—', 0],
    ['exited with code 0', session('exited', { exitCode: 0 }), 'игра завершилась (код 0)', '—', 0],
    ['exited without code', session('exited'), 'игра завершилась', '—', 0],
    ['ready at rest', session('idle', { appState: 'ready' }), 'клиент готов к запуску', '100', 100],
    // A failed run starts nothing by itself.
    ['error', session('error', { appState: 'error: x' }), 'не завершено — причина ниже', '—', 0],
  ];
  it.each(table)('%s', (_name, s, counts, figure, bar) => {
    const f = runFacts(s);
    expect(countsLine(f)).toBe(counts);
    expect(percentFigure(f)).toBe(figure);
    expect(barWidth(f)).toBeCloseTo(bar, 6);
  });

  it('percent prefers bytes, then files, else none', () => {
    expect(percentOf(null)).toBeNull();
    expect(percentOf(progress({ bytesDone: 1, bytesTotal: 4, done: 3, total: 4 }))).toBe(25);
    expect(percentOf(progress({ done: 3, total: 4 }))).toBe(75);
    expect(percentOf(progress())).toBeNull();
  });

  it.each([
    ['idle', 'Не закрывайте лаунчер до появления окна Minecraft'],
    ['syncing', 'Можно вернуться к списку сборок — запуск продолжится, сессия в панели слева'],
    ['ready', 'Можно вернуться к списку сборок — запуск продолжится, сессия в панели слева'],
    ['running', 'Игра запущена — лаунчер можно свернуть, сессия остаётся в панели слева'],
    ['exited', 'Игра завершилась — её можно запустить снова кнопкой «Играть»'],
    ['error', 'Запуск прерван — причина ниже; «Играть» начнёт его заново'],
  ] as const)('header line while %s', (phase, text) => {
    expect(headerSub(runFacts(session(phase)))).toBe(text);
  });
});

describe('step tiles by phase', () => {
  const P = progress({ done: 1, total: 2 });
  const table: [string, ClientSession | null, string[]][] = [
    ['no session', null, ['wait ожидает', 'wait ожидает', 'wait ожидает', 'wait ожидает']],
    ['preparing', session('syncing'), ['active загрузка…', 'wait ожидает', 'wait ожидает', 'wait ожидает']],
    ['queued', session('queued'), ['active ждёт очереди скачивания', 'wait ожидает', 'wait ожидает', 'wait ожидает']],
    ['downloading', session('syncing', { progress: P }), ['done подписан и проверен', 'done план готов', 'active в процессе', 'wait ожидает']],
    ['ready', session('ready'), ['done подписан и проверен', 'done план готов', 'done завершено', 'active в процессе']],
    [
      'ready with progress still set',
      session('ready', { progress: P }),
      ['done подписан и проверен', 'done план готов', 'active в процессе', 'active в процессе'],
    ],
    ['running', session('running'), ['done подписан и проверен', 'done план готов', 'done завершено', 'done игра идёт']],
    [
      'at rest with progress left over',
      session('error', { progress: P }),
      ['done подписан и проверен', 'done план готов', 'done завершено', 'wait не выполнено'],
    ],
    ['failed before any progress', session('error'), ['wait не выполнено', 'wait не выполнено', 'wait не выполнено', 'wait не выполнено']],
    // A game that ran and ended went through every step.
    ['exited', session('exited'), ['done подписан и проверен', 'done план готов', 'done завершено', 'done игра завершилась']],
  ];
  it.each(table)('%s', (_name, s, steps) => {
    const tiles = launchSteps(runFacts(s));
    expect(tiles.map((t) => t.name)).toEqual(['Манифест', 'Проверка хешей', 'Скачивание', 'Запуск JVM']);
    expect(tiles.map((t) => `${t.state} ${t.sub}`)).toEqual(steps);
  });
});

describe('console bookkeeping', () => {
  it.each([
    [0, 0],
    [2000, 0],
    [2001, 1],
    [2500, 500],
  ])('%i lines hide %i', (n, hidden) => {
    expect(hiddenLines(n)).toBe(hidden);
  });

  it.each([
    [1000, 500, 476, false],
    [1000, 500, 477, true],
    [1000, 500, 476.01, true],
    [1000, 476, 500, false],
    [500, 0, 500, true],
  ])('height %d, top %d, visible %d: at the end %s', (h, top, visible, end) => {
    expect(atEnd(h, top, visible)).toBe(end);
  });
});
