// The main window follows its maximised state into the store, so the frame can
// drop its rounded corners while maximised.

import { isWindowMaximized, onWindowResized } from '../ipc';
import { AppStore } from '../store/app.svelte';

async function readMaximized(): Promise<void> {
  try {
    AppStore.maximized = await isWindowMaximized();
  } catch {
    // The last known state stays.
  }
}

/** Reads the state now and after every resize; failures leave the last value. */
export async function trackMaximized(): Promise<void> {
  await readMaximized();
  try {
    await onWindowResized(() => void readMaximized());
  } catch {
    // Without the subscription the state simply stops following.
  }
}
