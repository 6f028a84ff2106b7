// One reading of every native event's payload. Each decoder turns what came
// into a value of its declared payload type, or null for a payload that says
// nothing usable; `listen` applies it, so a handler gets only checked values.

import type { EventName, Events, GameOutputPayload, KeyringPayload, ProgressPayload } from './commands';
import { finite, isObject, nonEmptyText } from './guards';
import { sessionUser } from './replies';

type Given = Record<string, unknown>;

/** A count of files or bytes: finite and not negative. */
const count = (value: unknown): value is number => finite(value) && value >= 0;

/** The payload's object when it names its client with a text; a client event without one is dropped. */
function ofClient(payload: unknown): (Given & { clientId: string }) | null {
  return isObject(payload) && typeof payload.clientId === 'string' ? (payload as Given & { clientId: string }) : null;
}

/** A progress report; one with a missing or negative count says nothing usable. */
function progress(payload: unknown): ProgressPayload | null {
  const p = ofClient(payload);
  if (p === null || !count(p.done) || !count(p.total) || !count(p.bytesDone) || !count(p.bytesTotal)) return null;
  return {
    clientId: p.clientId,
    stage: p.stage === 'repair' ? 'repair' : 'download',
    done: p.done,
    total: p.total,
    bytesDone: p.bytesDone,
    bytesTotal: p.bytesTotal,
    current: typeof p.current === 'string' ? p.current : '',
  };
}

/** The game's output: the lines that are a flag and a text, of a payload that carries a list. */
function gameOutput(payload: unknown): GameOutputPayload | null {
  const p = ofClient(payload);
  if (p === null || !Array.isArray(p.lines)) return null;
  const lines = p.lines.filter(
    (l: unknown): l is [boolean, string] =>
      Array.isArray(l) && l.length >= 2 && typeof l[0] === 'boolean' && typeof l[1] === 'string',
  );
  return { clientId: p.clientId, lines };
}

const keyringStates: readonly NonNullable<KeyringPayload['state']>[] = ['prompting', 'unlocked', 'locked'];

/** Every event's decoder: a value of its declared payload type, or null to drop it. */
export const eventDecoders: { readonly [E in EventName]: (payload: unknown) => Events[E] | null } = {
  'launcher://keyring': (payload) => {
    if (!isObject(payload)) return null;
    return { state: keyringStates.find((s) => s === payload.state) ?? null };
  },
  'launcher://progress': progress,
  // The shell's own start-up "ready" names no client and is dropped here.
  'launcher://state': (payload) => {
    const p = ofClient(payload);
    if (p === null) return null;
    const read: Events['launcher://state'] = {
      state: typeof p.state === 'string' ? p.state : String(p.state),
      clientId: p.clientId,
    };
    const detail = nonEmptyText(p.detail);
    if (detail !== null) read.detail = detail;
    if (typeof p.code === 'number') read.code = p.code;
    return read;
  },
  'launcher://mc-stdout': gameOutput,
  'launcher://auth': (payload) => {
    if (!isObject(payload) || typeof payload.status !== 'string') return null;
    const read: Events['launcher://auth'] = { status: payload.status };
    const user = sessionUser(payload.user);
    if (user !== null) read.user = user;
    const detail = nonEmptyText(payload.detail);
    if (detail !== null) read.detail = detail;
    return read;
  },
  // Any stage but "installing" is the download; its total may be left out (0).
  'launcher://update': (payload) => {
    if (!isObject(payload)) return null;
    if (payload.stage === 'installing') return { stage: 'installing' };
    const done = payload.bytesDone;
    const total = payload.bytesTotal === undefined ? 0 : payload.bytesTotal;
    if (!finite(done) || !finite(total)) return null;
    return { stage: 'downloading', bytesDone: done, bytesTotal: total };
  },
};

/** The payload of `event` as its decoder reads it; null for one that is dropped. */
export function decodeEvent<E extends EventName>(event: E, payload: unknown): Events[E] | null {
  return (eventDecoders[event] as (payload: unknown) => Events[E] | null)(payload);
}
