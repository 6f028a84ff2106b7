// The page's wait on a client's run. Each run of a client (play, sync,
// verify) opens a wait; the player's "Отменить" leaves it, and from then on
// whatever the native side answers for that run, late or never, writes
// nothing: the flow that waited ends at once and the buttons come back.

/** Thrown into a flow's wait when the player has left its run. */
export const kRunLeft: unique symbol = Symbol('run left');

export interface RunWait {
  /** Whether this run is still the client's current one (not left, not overtaken). */
  current(): boolean;
  /** `reply`, or a rejection with `kRunLeft` as soon as the run is left. */
  wait<T>(reply: Promise<T>): Promise<T>;
  /** Closes the run when it has ended by itself. */
  end(): void;
}

interface Open {
  turn: number;
  leave: () => void;
}

const open = new Map<string, Open>();
let turns = 0;

/** Opens the client's new run, which overtakes (and leaves) the one before. */
export function openRun(clientId: string): RunWait {
  open.get(clientId)?.leave();
  const turn = ++turns;
  let leave = (): void => {};
  const left = new Promise<never>((_, reject) => {
    leave = () => reject(kRunLeft);
  });
  // A run nobody leaves must not report an unhandled rejection.
  left.catch(() => {});
  open.set(clientId, { turn, leave });
  return {
    current: () => open.get(clientId)?.turn === turn,
    wait: <T>(reply: Promise<T>) => Promise.race([reply, left]),
    end: () => {
      if (open.get(clientId)?.turn === turn) open.delete(clientId);
    },
  };
}

/** Leaves the client's open run; false when there was none. */
export function leaveRun(clientId: string): boolean {
  const run = open.get(clientId);
  if (run === undefined) return false;
  open.delete(clientId);
  run.leave();
  return true;
}

/** Forgets every run (a store reset in tests, a sign-out). */
export function forgetRuns(): void {
  for (const run of open.values()) run.leave();
  open.clear();
}
