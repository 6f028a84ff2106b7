// The `check_launcher_update` reply, read once for every view that asks it:
// the boot window (a required update opens the updater), the updater window
// (what it shows) and the main window's banner (an available or required one).

import { callCommand } from './index';

export interface UpdateCheckReading {
  current: string;
  latest: string;
  /** The decision's kind as the native side gave it ("upToDate", "available", "required", …). */
  kind: string;
  version: string;
  /** The release notes as one text; empty without any. */
  notes: string;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The parts of a check reply the views use, or null when the reply carries no decision with a kind. */
export function readUpdateCheck(reply: unknown): UpdateCheckReading | null {
  if (typeof reply !== 'object' || reply === null) return null;
  const r = reply as Record<string, unknown>;
  const decision = r.decision;
  if (typeof decision !== 'object' || decision === null) return null;
  const d = decision as Record<string, unknown>;
  if (typeof d.kind !== 'string') return null;
  return {
    current: text(r.current),
    latest: text(r.latest),
    kind: d.kind,
    version: text(d.version),
    notes: text(d.notes),
  };
}

/** Asks the native side and reads its reply; a refusal rejects with its text as `callCommand` does. */
export async function checkLauncherUpdate(): Promise<UpdateCheckReading | null> {
  return readUpdateCheck(await callCommand('check_launcher_update'));
}
