// The help wizard's flow: collect a diagnostic archive, then open its folder.
// Every opening of the dialog starts over; a collection of an earlier
// opening still ends on the native side, but its reply no longer changes
// the dialog. A collection the player leaves (the native side may never
// answer) is forgotten the same way, and the dialog is back at its start.

import { callCommand, errorText, type SupportReport } from '../ipc';
import { AppStore } from '../store/app.svelte';

export type SupportPhase = 'start' | 'collecting' | 'error' | 'done' | 'ticket';

/** Shown at the start again after the player left a collection. */
export const kCollectLeft = 'Сбор данных отменён — архив, который уже пишется, всё равно появится в папке поддержки.';

export class SupportFlow {
  phase = $state<SupportPhase>('start');
  report = $state<SupportReport | null>(null);
  errorMessage = $state('');
  /** Whether the last collection was left by the player. */
  left = $state(false);
  private opening = 0;

  /** A new opening: back to the first step, and any collection under way is forgotten. */
  reset(): void {
    this.opening++;
    this.phase = 'start';
    this.report = null;
    this.errorMessage = '';
    this.left = false;
  }

  /** Stops waiting for the collection under way: its reply, whenever it comes, changes nothing. */
  leave(): void {
    if (this.phase !== 'collecting') return;
    this.reset();
    this.left = true;
  }

  /** Collects the archive named by `stamp` with the console lines `console` (the selected client's, if any). */
  async collect(stamp: string, console: string[]): Promise<void> {
    this.phase = 'collecting';
    this.left = false;
    const mine = this.opening;
    try {
      const report = await callCommand('collect_support', {
        clientId: AppStore.selected ?? null,
        console,
        stamp,
      });
      if (mine !== this.opening) return;
      this.report = report;
      this.phase = 'done';
    } catch (error) {
      if (mine !== this.opening) return;
      this.errorMessage = errorText(error);
      this.phase = 'error';
    }
  }

  openFolder(): void {
    // Not awaited; a failure shows nothing.
    callCommand('open_support_folder').catch(() => {});
  }
}
