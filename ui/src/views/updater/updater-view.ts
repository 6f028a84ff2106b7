// The updater window's readings of the check reply and the download events.

import type { UpdateCheckReading } from '../../ipc/update-check';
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
export function checkView(check: UpdateCheckReading | null): CheckView | null {
  if (check === null) return null;
  return { current: check.current, latest: check.latest, kind: check.kind, notes: noteLines(check.notes) };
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
