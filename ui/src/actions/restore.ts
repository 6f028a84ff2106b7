// What a page that was loaded again (its web process ended, or the window
// was opened anew) gets back from the native side: the games that still run,
// with their sessions, the launch panel and "Убить игру".

import { callCommand } from '../ipc';
import { AppStore, ensureSession, logClient } from '../store/app.svelte';
import { wallNow } from '../store/clock';
import { openLaunchScreen } from './catalogue';

/**
 * Marks every game the native side reports as running in its session and,
 * when the player is on the catalogue, opens the first one's launch panel.
 * A session the page already follows keeps what it knows; one that has
 * ended meanwhile (its "exited" came first) stays ended.
 */
export async function restoreRunningGames(): Promise<void> {
  let games;
  try {
    games = await callCommand('list_running_games');
  } catch {
    return;
  }
  let first: string | null = null;
  for (const game of games) {
    const session = ensureSession(game.clientId);
    if (session.phase !== 'idle') continue;
    session.phase = 'running';
    session.progress = null;
    session.startedAt = game.startedAt ?? wallNow();
    logClient(game.clientId, 'игра этого клиента запущена — окно открыто заново');
    first ??= game.clientId;
  }
  if (first !== null && AppStore.route === 'clients') openLaunchScreen(first);
}
