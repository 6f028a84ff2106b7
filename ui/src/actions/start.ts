// The main window's start: the four native event subscriptions and the first
// fill of the store. The handlers installed here stay for the page's life and
// turn the native side's reports into session changes and console lines.

import {
  callCommand,
  errorText,
  kSignInNeeded,
  listen,
  minimizeWindow,
  shellPresent,
  type AuthPayload,
  type GameOutputPayload,
  type LauncherSettingsView,
  type ProgressPayload,
  type SessionUser,
  type StatePayload,
} from '../ipc';
import {
  appendGameOutput,
  AppStore,
  clockStamp,
  ensureSession,
  logClient,
  logLauncher,
  showError,
  type LauncherView,
} from '../store/app.svelte';
import { monoNow, wallNow } from '../store/clock';
import { formatBytes, groupNumber } from '../store/format';
import { loadAccounts, refreshMe } from './accounts';
import { loadInstances, pinTurns } from './catalogue';
import { checkSession, followSessionEnd } from './session-end';
import { checkUpdate, loadRegions, relistWhenShown } from './regions';
import { isStoreAway, Keyring } from './keyring.svelte';
import { restoreRunningGames } from './restore';
import { onLoggedIn } from './signin';
import { trackMaximized } from './window';

/** A byte count seen by the progress handler at a monotonic time. */
interface ProgressSample {
  t: number;
  bytes: number;
}

/** The speed window: samples older than this drop, one always stays. */
export const SAMPLE_WINDOW_MS = 5000;
/** No speed is computed over less time than this. */
export const MIN_RATE_SPAN_MS = 800;

// Per-client bookkeeping of the progress handler. It lives as long as the
// page and outlives every run: only falling bytes empty a sample list.
const samples = new Map<string, ProgressSample[]>();
const lastTotals = new Map<string, string>();
const finished = new Set<string>();

function logTimed(clientId: string, line: string): void {
  logClient(clientId, `[${clockStamp()}] ${line}`);
}

function onProgress(p: ProgressPayload): void {
  const clientId = p.clientId;
  const session = ensureSession(clientId);
  const now = monoNow();

  let list = samples.get(clientId);
  if (list === undefined) {
    list = [];
    samples.set(clientId, list);
  }
  if (list.length > 0 && p.bytesDone < list[list.length - 1].bytes) list.length = 0;
  list.push({ t: now, bytes: p.bytesDone });
  let drop = 0;
  while (list.length - drop > 1 && now - list[drop].t > SAMPLE_WINDOW_MS) drop++;
  if (drop > 0) list.splice(0, drop);

  const first = list[0];
  if (now - first.t >= MIN_RATE_SPAN_MS && p.bytesDone > first.bytes) {
    const rate = ((p.bytesDone - first.bytes) / (now - first.t)) * 1000;
    const speed = session.netSpeed === null ? rate : session.netSpeed * 0.75 + rate * 0.25;
    session.netSpeed = speed;
    const remaining = p.bytesTotal > 0 ? p.bytesTotal - p.bytesDone : 0;
    if (speed > 0 && remaining > 0) {
      const eta = remaining / speed;
      session.etaSec = session.etaSec === null ? eta : session.etaSec * 0.8 + eta * 0.2;
    } else {
      session.etaSec = null;
    }
  } else if (list.length === 1) {
    session.netSpeed = null;
    session.etaSec = null;
  }

  const repair = p.stage === 'repair';
  const key = `${p.stage}:${p.total}:${p.bytesTotal}`;
  if (lastTotals.get(clientId) !== key) {
    lastTotals.set(clientId, key);
    const what = repair ? 'проверка файлов' : 'скачивание';
    logTimed(clientId, `${what}: ${groupNumber(p.total)} файлов · ${formatBytes(p.bytesTotal)}`);
  }

  if (p.total > 0 && p.done >= p.total) {
    if (!finished.has(clientId)) {
      finished.add(clientId);
      logTimed(clientId, `скачивание завершено: ${formatBytes(p.bytesDone)}`);
    }
  } else if (p.done < p.total) {
    finished.delete(clientId);
  }

  session.progress = p;
}

function onState(p: StatePayload): void {
  const { state, clientId } = p;
  const detail = p.detail ?? null;
  const session = ensureSession(clientId);
  session.appState = detail === null ? state : `${state}: ${detail}`;

  switch (state) {
    case 'queued':
      session.phase = 'queued';
      logTimed(clientId, 'другая сборка уже качается — ждём очередь');
      break;
    case 'syncing':
      session.phase = 'syncing';
      logTimed(clientId, 'синхронизация: подписанный index.json, фичи, JRE, проверка файлов');
      break;
    case 'runtime':
      session.phase = 'syncing';
      // The detail names the runtime itself ("JRE {id}: …").
      if (detail !== null) logTimed(clientId, detail);
      break;
    case 'ready':
      session.phase = session.syncOnly ? 'idle' : 'ready';
      session.progress = null;
      logTimed(
        clientId,
        session.syncOnly ? 'файлы проверены, синхронизация завершена' : 'файлы проверены, клиент готов к запуску',
      );
      break;
    case 'launching':
      session.phase = 'ready';
      if (detail !== null) logTimed(clientId, detail);
      break;
    case 'running':
      session.phase = 'running';
      session.progress = null;
      session.startedAt = wallNow();
      if (AppStore.launcher.minimizeOnLaunch) minimizeWindow().catch(() => {});
      logTimed(clientId, 'процесс игры запущен — дальше вывод самой игры');
      break;
    case 'exited': {
      const code = p.code ?? null;
      session.phase = 'exited';
      session.startedAt = null;
      session.exitCode = code;
      logClient(clientId, code === null ? 'игра завершилась без кода выхода' : `игра завершилась (код ${code})`);
      void loadInstances();
      break;
    }
    case 'error':
      session.phase = 'error';
      session.progress = null;
      session.error = detail ?? 'ошибка';
      logTimed(clientId, `ошибка: ${detail ?? 'без описания'}`);
      if (detail?.startsWith(kSignInNeeded)) void checkSession();
      break;
    default:
      break;
  }
}

function onGameOutput(p: GameOutputPayload): void {
  appendGameOutput(p.clientId, p.lines);
}

function onAuth(p: AuthPayload): void {
  const status = p.status;
  const user = status === 'confirmed' ? (p.user ?? null) : null;
  if (user !== null) {
    void onLoggedIn(user);
    return;
  }
  // "declined": the player said no to the account a link signs in.
  if (status === 'already' || status === 'declined' || AppStore.user !== null || AppStore.authCode === null) {
    logLauncher(`deep link: ${status} (вход уже выполнен, игнорирую)`);
    return;
  }
  showError(p.detail ?? `deep link: ${status}`);
}

/**
 * The launcher settings of a `get_launcher_settings` reply: a field the
 * reply's decoder left out (one of another kind) keeps the value the store
 * already holds.
 */
export function launcherView(reply: Partial<LauncherSettingsView>, held: LauncherView): LauncherView {
  return {
    gameDir: reply.gameDir ?? held.gameDir,
    defaultMemoryMb: reply.defaultMemoryMb !== undefined ? reply.defaultMemoryMb : held.defaultMemoryMb,
    minimizeOnLaunch: reply.minimizeOnLaunch ?? held.minimizeOnLaunch,
    autoUpdate: reply.autoUpdate ?? held.autoUpdate,
    autoMemory: reply.autoMemory ?? held.autoMemory,
    totalMemoryMb: reply.totalMemoryMb !== undefined ? reply.totalMemoryMb : held.totalMemoryMb,
  };
}

/**
 * Subscribes the page to the native events and fills the store. Runs once,
 * when the main window's view first shows; does nothing outside the shell.
 */
export async function startUi(): Promise<void> {
  if (!shellPresent()) return;

  followSessionEnd();

  // Every subscription stands before the first command, so no report of a
  // run started meanwhile is missed.
  await listen('launcher://progress', onProgress);
  await listen('launcher://state', onState);
  await listen('launcher://mc-stdout', onGameOutput);
  await listen('launcher://auth', onAuth);

  try {
    AppStore.version = await callCommand('app_version');
  } catch {
    AppStore.version = '';
  }

  await trackMaximized();

  try {
    const settings = await callCommand('get_launcher_settings');
    AppStore.launcher = launcherView(settings, AppStore.launcher);
    AppStore.debugMode = settings.debugMode === true;
  } catch {
    // The defaults stay.
  }

  // A failed look-up of the current user counts as nobody signed in; its
  // text goes where the sign-in screen shows it, and the start goes on.
  let me: SessionUser | null = null;
  try {
    me = await callCommand('get_me');
  } catch (error) {
    // A store the keyring kept closed has its own notice with "Повторить".
    if (isStoreAway(errorText(error))) Keyring.storeClosed = true;
    else showError(errorText(error));
  }
  if (me !== null) await onLoggedIn(me);

  void refreshMe();

  // A pin the player set meanwhile overtakes the stored list.
  const pinsCurrent = pinTurns.take();
  try {
    const pinned = await callCommand('get_pinned');
    if (pinsCurrent()) AppStore.pinned = pinned;
  } catch {
    if (pinsCurrent()) AppStore.pinned = [];
  }

  relistWhenShown();
  await Promise.all([loadRegions(), loadInstances(), checkUpdate(false), loadAccounts(), restoreRunningGames()]);
}
