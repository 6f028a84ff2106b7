// The player's actions on one client: play (sync, then launch), sync only,
// verify every file, cancel a sync and kill the game. Each opens or ends a
// run in the client's session; what happens in between arrives as events
// (start.ts).

import { callCommand, errorText } from '../ipc';
import {
  AppStore,
  clockStamp,
  ensureSession,
  findSession,
  isSessionBusy,
  isSessionRunning,
  logClient,
  showError,
  showToast,
  type ClientSession,
  type ConsoleEntry,
} from '../store/app.svelte';
import { groupNumber } from '../store/format';
import { keepFinishedRun } from '../store/finished-runs';
import { reactiveList } from '../store/reactive-list';
import { loadFeatures, loadInstances, openLaunchScreen, selectClient } from './catalogue';
import { kRunLeft, leaveRun, openRun, type RunWait } from './run-wait';

/** What a run does: sync then launch, sync only, or re-hash every file. */
export type RunMode = 'play' | 'sync' | 'verify';
/** The button that starts each kind of run, as the views show it and a run's first console line names it. */
export const kRunLabels: { readonly [M in RunMode]: string } = {
  play: 'Играть',
  sync: 'Синхронизировать',
  verify: 'Проверить файлы',
};
/** The error a run left by the player shows. */
export const kRunCancelled = 'отменено';
/** How long "Отменить" waits for the native side's answer before it leaves the run anyway. */
export const kCancelWaitMs = 1500;

/** Opens a new run of the client; the previous run's console leaves the view (a finished run's stays for support). */
export function beginSession(clientId: string, mode: RunMode = 'play'): ClientSession {
  const session = ensureSession(clientId);
  keepFinishedRun(session);
  session.syncOnly = mode === 'sync';
  session.phase = 'syncing';
  session.appState = '';
  session.progress = null;
  session.netSpeed = null;
  session.etaSec = null;
  session.error = null;
  session.startedAt = null;
  session.exitCode = null;
  session.console = reactiveList<ConsoleEntry>();
  logClient(clientId, `[${clockStamp()}] сессия ${clientId}: «${kRunLabels[mode]}»`);
  return session;
}

/** Ends a run as failed with the error's text. */
export function failSession(session: ClientSession, message: string): void {
  session.phase = 'error';
  session.error = message;
  session.progress = null;
  logClient(session.clientId, `ошибка: ${message}`);
}

/**
 * Runs `body` as the client's current run: a failure ends the session with
 * its text. False when the run was left or overtaken meanwhile, after which
 * nothing more of it is written.
 */
async function inRun(session: ClientSession, body: (run: RunWait) => Promise<void>): Promise<boolean> {
  const run = openRun(session.clientId);
  try {
    await body(run);
  } catch (error) {
    if (error === kRunLeft || !run.current()) return false;
    failSession(session, errorText(error));
  } finally {
    run.end();
  }
  return true;
}

/** Syncs the client (the selected one without an id), then starts its game. */
export async function playClient(clientId?: string): Promise<void> {
  const id = clientId ?? AppStore.selected;
  if (!id || AppStore.user === null) return;
  const existing = findSession(id);
  if (isSessionBusy(existing) || isSessionRunning(existing)) {
    // A live run is never started over; its screen is shown instead.
    openLaunchScreen(id);
    return;
  }
  selectClient(id);
  AppStore.route = 'launch';
  const session = beginSession(id, 'play');
  const carriedOn = await inRun(session, async (run) => {
    await run.wait(callCommand('sync_and_verify', { clientId: id }));
    if (AppStore.selected === id) await loadFeatures();
    if (!run.current()) throw kRunLeft;
    await run.wait(callCommand('launch', { clientId: id }));
  });
  if (!carriedOn) return;
  session.progress = null;
  void loadInstances();
}

/** Syncs the selected client without starting it. */
export async function syncClient(): Promise<void> {
  const id = AppStore.selected;
  if (!id) return;
  const session = beginSession(id, 'sync');
  const carriedOn = await inRun(session, async (run) => {
    const version = (await run.wait(callCommand('sync_and_verify', { clientId: id }))).versionId;
    // An index without a version block (a game outside the JVM) is still a success.
    logClient(id, version === null ? 'синхронизировано' : `синхронизировано: ${version}`);
    showToast('success', 'Синхронизация завершена', version === null ? id : `${id} · ${version}`);
    session.phase = 'idle';
    await Promise.all([loadFeatures(), loadInstances()]);
  });
  if (!carriedOn) return;
  if (session.phase !== 'error') session.phase = 'idle';
  session.progress = null;
  session.syncOnly = false;
}

/** Re-hashes and repairs every file of the selected client. */
export async function verifyClient(): Promise<void> {
  const id = AppStore.selected;
  if (!id) return;
  const session = beginSession(id, 'verify');
  const carriedOn = await inRun(session, async (run) => {
    const { checked, repaired } = await run.wait(callCommand('verify_files_full', { clientId: id }));
    logClient(id, `полная проверка: файлов ${checked}, исправлено ${repaired}`);
    showToast('gold', 'Файлы проверены', `проверено ${groupNumber(checked)}, исправлено ${repaired}`);
    session.phase = 'idle';
  });
  if (!carriedOn) return;
  session.progress = null;
  void loadInstances();
}

/** Waits for `reply` at most `ms`; true when it answered, false when it did not in time. */
function answeredWithin(reply: Promise<unknown>, ms: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<boolean>((resolve) => (timer = setTimeout(() => resolve(false), ms)));
  return Promise.race([reply.then(() => true), late]).finally(() => clearTimeout(timer));
}

/**
 * Asks the native side to stop the client's run and leaves the page's wait
 * on it: once the native side has answered, or has not within
 * `kCancelWaitMs`. A queued or prepared run goes back to idle, a sync under
 * way ends as cancelled; whatever the native side answers for that run later
 * writes nothing.
 */
export async function cancelClientSync(clientId?: string | null): Promise<void> {
  const id = clientId ?? AppStore.selected;
  if (!id) return;
  try {
    await answeredWithin(callCommand('cancel_sync', { clientId: id }), kCancelWaitMs);
  } catch (error) {
    showError(errorText(error));
    return;
  }
  logClient(id, 'скачивание отменено');
  const session = findSession(id);
  if (session === null || !isSessionBusy(session)) return;
  const left = leaveRun(id);
  if (session.phase === 'ready' || session.phase === 'queued') {
    session.phase = 'idle';
    session.progress = null;
  } else if (left) {
    session.phase = 'error';
    session.progress = null;
    session.error = kRunCancelled;
    session.syncOnly = false;
  }
}

/** Stops the client's game; its end arrives as the "exited" state. */
export async function killClientGame(clientId?: string | null): Promise<void> {
  const id = clientId ?? AppStore.selected;
  if (!id) return;
  try {
    await callCommand('kill_game', { clientId: id });
  } catch (error) {
    showError(errorText(error));
    return;
  }
  logClient(id, 'игре отправлена команда завершения');
}
