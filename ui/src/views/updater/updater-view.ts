// The updater window's readings of the check reply and the download events.

import { textOr } from '../../lib/guards';
import { noteLines } from '../../store/format';

export { noteLines };

export const kDefaultNote = 'Улучшения и исправления ошибок.';
export const kNoDecision = 'check_launcher_update: в ответе нет решения об обновлении';
export const SPEED_SAMPLE_MS = 300;

export interface CheckView {
  current: string;
  latest: string;
  kind: string;
  notes: string[];
}

/** The parts of a check reply the view shows, or null when the reply carries no decision. */
export function readCheck(reply: unknown): CheckView | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const r = reply as Record<string, unknown>;
  const decision = r.decision;
  if (typeof decision !== 'object' || decision === null || typeof (decision as { kind?: unknown }).kind !== 'string')
    return null;
  const d = decision as Record<string, unknown>;
  return {
    current: textOr(r.current, ''),
    latest: textOr(r.latest, ''),
    kind: d.kind as string,
    notes: noteLines(d.notes),
  };
}

export interface SpeedSample {
  time: number;
  bytes: number;
}

/**
 * One download event against the last sample: a new speed and sample only
 * when the bytes did not fall and more than 300 ms passed; no smoothing.
 */
export function nextSpeed(
  sample: SpeedSample | null,
  speed: number | null,
  bytes: number,
  now: number,
): { sample: SpeedSample; speed: number | null } {
  if (sample === null) return { sample: { time: now, bytes }, speed };
  if (bytes >= sample.bytes && now - sample.time > SPEED_SAMPLE_MS) {
    return { sample: { time: now, bytes }, speed: ((bytes - sample.bytes) / (now - sample.time)) * 1000 };
  }
  return { sample, speed };
}
