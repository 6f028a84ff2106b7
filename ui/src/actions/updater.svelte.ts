// The updater window's flow: a check of its own, the download and
// installation with their progress events, the restart, and the way out
// (leaving the program when the update is required). The state is the
// updater window's own; the view draws it.

import {
  callCommand,
  closeWindow,
  errorText,
  listen,
  type UpdateApply,
  type UpdateCheck,
  type UpdatePayload,
} from '../ipc';
import { monoNow } from '../store/clock';
import { noteLines } from '../store/format';

export type UpdaterPhase = 'loading' | 'upToDate' | 'available' | 'downloading' | 'done' | 'error';

export const kNoDecision = 'check_launcher_update: в ответе нет решения об обновлении';
export const SPEED_SAMPLE_MS = 300;
/** How often a page loaded again during an apply asks whether it has ended. */
export const APPLY_WATCH_MS = 500;

export interface CheckView {
  current: string;
  latest: string;
  kind: string;
  notes: string[];
}

/** The parts of a check reply the view shows, or null when the reply carries no decision. */
export function checkView(check: UpdateCheck | null): CheckView | null {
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

export class UpdaterFlow {
  phase = $state<UpdaterPhase>('loading');
  required = $state(false);
  current = $state('');
  latest = $state('');
  notes = $state<string[]>([]);
  errorMessage = $state('');
  doneText = $state('');
  bytesDone = $state(0);
  bytesTotal = $state(0);
  speed = $state<number | null>(null);
  installing = $state(false);
  // Belongs to the subscription, not to an attempt.
  private sample: SpeedSample | null = null;
  // Whether this page has asked for an apply started before it was loaded.
  private resumeAsked = false;

  async load(): Promise<void> {
    this.phase = 'loading';
    if (!this.resumeAsked) {
      this.resumeAsked = true;
      if (await this.resume()) return;
    }
    let check;
    try {
      check = checkView(await callCommand('check_launcher_update'));
    } catch (error) {
      this.errorMessage = errorText(error);
      this.phase = 'error';
      return;
    }
    if (check === null) {
      this.errorMessage = kNoDecision;
      this.phase = 'error';
      return;
    }
    this.current = check.current;
    this.latest = check.latest;
    this.required = check.kind === 'required';
    this.notes = check.notes;
    this.phase = check.kind === 'upToDate' ? 'upToDate' : 'available';
  }

  async apply(): Promise<void> {
    this.phase = 'downloading';
    this.bytesDone = 0;
    this.bytesTotal = 0;
    this.speed = null;
    this.installing = false;
    try {
      this.doneText = await callCommand('apply_launcher_update');
      this.phase = 'done';
    } catch (error) {
      this.errorMessage = errorText(error);
      this.phase = 'error';
    }
  }

  /**
   * An apply this run started before the page was loaded (its web process
   * ended, or the window was opened again): its progress, then its end.
   * False when there is none to show.
   */
  private async resume(): Promise<boolean> {
    let state: UpdateApply;
    try {
      state = await callCommand('get_update_apply');
    } catch {
      return false;
    }
    if (state.stage === 'idle') return false;
    if (this.showEnd(state)) return true;
    this.phase = 'downloading';
    this.bytesDone = state.bytesDone;
    this.bytesTotal = state.bytesTotal;
    this.installing = state.stage === 'installing';
    this.speed = null;
    await new Promise<void>((resolve) => {
      const look = (): void => {
        callCommand('get_update_apply').then(
          (now) => {
            if (this.showEnd(now)) resolve();
            else setTimeout(look, APPLY_WATCH_MS);
          },
          () => setTimeout(look, APPLY_WATCH_MS),
        );
      };
      setTimeout(look, APPLY_WATCH_MS);
    });
    return true;
  }

  private showEnd(state: UpdateApply): boolean {
    if (state.stage === 'done') {
      this.doneText = state.text;
      this.phase = 'done';
      return true;
    }
    if (state.stage === 'failed') {
      this.errorMessage = state.text;
      this.phase = 'error';
      return true;
    }
    return false;
  }

  private onUpdate(p: UpdatePayload): void {
    if (p.stage === 'installing') {
      this.installing = true;
      return;
    }
    const { bytesDone: done, bytesTotal: total } = p;
    this.bytesDone = done;
    this.bytesTotal = total;
    const next = nextSpeed(this.sample, this.speed, done, monoNow());
    this.sample = next.sample;
    this.speed = next.speed;
  }

  /** Follows the download events until the returned function is called. */
  follow(): () => void {
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen('launcher://update', (payload) => this.onUpdate(payload)).then(
      (off) => {
        if (gone) off();
        else unlisten = off;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }

  close(): void {
    if (this.required) callCommand('app_exit').catch(() => {});
    else closeWindow().catch(() => {});
  }

  restart(): void {
    callCommand('restart_app').catch(() => {});
  }
}
