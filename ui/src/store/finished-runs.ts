// The output of a client's last run that ended in a game exit or a failure,
// kept when the next run replaces the console: the run a player asks support
// about is usually the one before the "Проверить файлы" or "Синхронизировать"
// that they tried next. The support archive takes it; the views do not.

import type { ClientSession } from './app.svelte';

/** At most this many lines of a finished run are kept, the last ones. */
export const FINISHED_RUN_LINES = 5000;

const kept = new WeakMap<ClientSession, string[]>();

/**
 * Called as a new run replaces `session`'s console: a run that ran a game to
 * its end or failed is kept; one that ended well without a game (a sync, a
 * verification) leaves the earlier kept run in place.
 */
export function keepFinishedRun(session: ClientSession): void {
  if (session.phase !== 'exited' && session.phase !== 'error') return;
  const lines = session.console;
  const from = Math.max(0, lines.length - FINISHED_RUN_LINES);
  const out: string[] = [];
  for (let i = from; i < lines.length; i++) out.push(lines[i].t);
  kept.set(session, out);
}

/** The kept lines of the client's last finished run (colour codes and all), or none. */
export function finishedRun(session: ClientSession | null): string[] | null {
  return session === null ? null : (kept.get(session) ?? null);
}
