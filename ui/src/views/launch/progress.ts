// What the launch screen shows of a client's run: the counts line, the
// percentage figure, the bar, the four step tiles and the header texts.
// Pure functions of the client's session.

import { kRunLabels } from '../../actions/sessions';
import type { ProgressPayload } from '../../ipc';
import { isSessionBusy, isSessionRunning, type ClientSession } from '../../store/app.svelte';
import { formatBytes, groupNumber, kNoValue, oneDecimal } from '../../store/format';
import {
  kAbort,
  kBackToClients,
  kChangeMirror,
  kGameGoing,
  kGameRunning,
  kKillGame,
  kLaunchConsole,
  kMinimize,
  kPreparing,
  kSettings,
} from '../common/texts';

/** Only the last lines of a console are drawn. */
export const DRAWN_LINES = 2000;
/**
 * How much of one line a row draws: a line of a megabyte would hold the page
 * for seconds while the engine lays it out. The line itself is kept whole, for
 * «Копировать» and the support archive.
 */
export const DRAWN_CHARS = 4000;

export const T = {
  back: kBackToClients,
  noTitle: 'Запуск игры',
  subRunning: 'Игра запущена — лаунчер можно свернуть, сессия остаётся в панели слева',
  subBusy: 'Можно вернуться к списку сборок — запуск продолжится, сессия в панели слева',
  subIdle: 'Не закрывайте лаунчер до появления окна Minecraft',
  subExited: 'Игра завершилась — её можно запустить снова кнопкой «Играть»',
  subFailed: 'Запуск прерван — причина ниже; «Играть» начнёт его заново',
  running: kGameRunning,
  kill: kKillGame,
  cancel: kAbort,
  play: kRunLabels.play,
  labelRepair: 'Проверка файлов',
  labelDownload: 'Скачивание файлов',
  filesOf: (done: number, total: number) => `${groupNumber(done)} из ${groupNumber(total)} файлов `,
  bytesOf: (a: number, b: number) => `· ${formatBytes(a)} / ${formatBytes(b)}`,
  allInPlace: 'все файлы на месте',
  queued: 'ждёт очереди скачивания…',
  preparing: kPreparing,
  exited: 'игра завершилась',
  exitCode: (code: number) => ` (код ${code})`,
  readyToRun: 'клиент готов к запуску',
  startsSoon: 'запуск начнётся автоматически',
  failed: 'не завершено — причина ниже',
  left: (eta: string) => `осталось ~${eta}`,
  errorTitle: 'Запуск прерван',
  changeMirror: kChangeMirror,
  console: kLaunchConsole,
  consoleBody: 'Вывод игры',
  lines: (n: number) => `${groupNumber(n)} строк`,
  following: 'Автопрокрутка включена',
  toLatest: 'К последним',
  toLatestTitle: 'Вернуться к последним строкам',
  copy: 'Копировать',
  support: 'Поддержка',
  expand: 'Развернуть',
  collapse: kMinimize,
  collapseConsole: 'Свернуть консоль',
  expandConsole: 'Развернуть консоль',
  hidden: (n: number) => `… ранее ещё ${groupNumber(n)} строк — весь лог в «Копировать»`,
  noOutput: 'вывод игры появится здесь…',
  consoleOff: 'Консоль скрыта. Включите режим отладки в настройках, чтобы видеть вывод игры.',
  settings: kSettings,
} as const;

export type StepState = 'done' | 'active' | 'wait';

export interface LaunchStep {
  name: string;
  sub: string;
  state: StepState;
}

/** The facts of a run the screen derives everything from. */
export interface RunFacts {
  busy: boolean;
  running: boolean;
  queued: boolean;
  ready: boolean;
  exited: boolean;
  failed: boolean;
  appState: string;
  progress: ProgressPayload | null;
  exitCode: number | null;
}

export function runFacts(s: ClientSession | null): RunFacts {
  return {
    busy: isSessionBusy(s),
    running: isSessionRunning(s),
    queued: s?.phase === 'queued',
    ready: s?.phase === 'ready',
    exited: s?.phase === 'exited',
    failed: s?.phase === 'error',
    appState: s?.appState ?? '',
    progress: s?.progress ?? null,
    exitCode: s?.exitCode ?? null,
  };
}

/** The share done, by bytes when their total is known, else by files; null without one. */
export function percentOf(p: ProgressPayload | null): number | null {
  if (p === null) return null;
  if (p.bytesTotal > 0) return (p.bytesDone / p.bytesTotal) * 100;
  if (p.total > 0) return (p.done / p.total) * 100;
  return null;
}

function readyState(f: RunFacts): boolean {
  return f.appState.startsWith('ready');
}

export function countsLine(f: RunFacts): string {
  const p = f.progress;
  if (p !== null) {
    const files = T.filesOf(p.done, p.total);
    return p.bytesTotal > 0 ? files + T.bytesOf(p.bytesDone, p.bytesTotal) : files;
  }
  if (f.running) return T.allInPlace;
  if (f.queued) return T.queued;
  if (f.busy) return T.preparing;
  if (f.exited) return f.exitCode !== null ? T.exited + T.exitCode(f.exitCode) : T.exited;
  // A failed run starts nothing by itself, whatever state it reached.
  if (f.failed) return T.failed;
  if (readyState(f)) return T.readyToRun;
  return T.startsSoon;
}

/** The figure beside "%": one decimal, "100" or "—". */
export function percentFigure(f: RunFacts): string {
  const percent = percentOf(f.progress);
  if (percent !== null) return oneDecimal(percent);
  if (f.running || (!f.busy && readyState(f))) return '100';
  return kNoValue;
}

/** The bar's width in percent; full while the client is ready, busy or not. */
export function barWidth(f: RunFacts): number {
  const percent = percentOf(f.progress);
  if (percent !== null) return Math.min(100, Math.max(0, percent));
  return f.running || readyState(f) ? 100 : 0;
}

export function launchSteps(f: RunFacts): LaunchStep[] {
  const hasProgress = f.progress !== null;
  const preparing = f.busy && !hasProgress && !f.running && !f.queued;
  const downloading = f.busy && hasProgress && !f.running;
  // A game that ran and ended went through every step.
  const past = hasProgress || f.running || f.ready || f.exited;
  // A failed run waits for nothing: its steps not reached are not done.
  const wait = (name: string): LaunchStep => ({ name, sub: f.failed ? 'не выполнено' : 'ожидает', state: 'wait' });

  let manifest = wait('Манифест');
  if (past) manifest = { name: 'Манифест', sub: 'подписан и проверен', state: 'done' };
  else if (f.queued) manifest = { name: 'Манифест', sub: 'ждёт очереди скачивания', state: 'active' };
  else if (preparing) manifest = { name: 'Манифест', sub: 'загрузка…', state: 'active' };

  const hashes: LaunchStep = past
    ? { name: 'Проверка хешей', sub: 'план готов', state: 'done' }
    : wait('Проверка хешей');

  let download = wait('Скачивание');
  if (downloading) download = { name: 'Скачивание', sub: 'в процессе', state: 'active' };
  else if (f.running || f.ready || f.exited || (past && !f.busy))
    download = { name: 'Скачивание', sub: 'завершено', state: 'done' };

  let jvm = wait('Запуск JVM');
  if (f.running) jvm = { name: 'Запуск JVM', sub: kGameGoing, state: 'done' };
  else if (f.exited) jvm = { name: 'Запуск JVM', sub: 'игра завершилась', state: 'done' };
  else if (f.ready) jvm = { name: 'Запуск JVM', sub: 'в процессе', state: 'active' };

  return [manifest, hashes, download, jvm];
}

export function headerSub(f: RunFacts): string {
  if (f.running) return T.subRunning;
  if (f.busy) return T.subBusy;
  if (f.exited) return T.subExited;
  if (f.failed) return T.subFailed;
  return T.subIdle;
}

/** The console notice's count: lines above the drawn ones. */
export function hiddenLines(total: number): number {
  return Math.max(0, total - DRAWN_LINES);
}

/** Whether a scrolled body counts as being at its end. */
export function atEnd(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
  return scrollHeight - scrollTop - clientHeight < 24;
}
