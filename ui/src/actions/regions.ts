// The main window's actions behind the region choice and the launcher-update
// offers. They call native commands and write `AppStore`; they draw nothing.

import { Turns } from '../lib/latest';
import { callCommand, errorText, type UpdateCheck } from '../ipc';
import { onShown, pageHidden } from '../lib/page-shown';
import { AppStore, showError, showToast, type PendingUpdate } from '../store/app.svelte';
import { loadProfiles } from './catalogue';

export { kBadRegions } from '../ipc';

/** How much of a failed check's text its toast shows. */
export const UPDATE_ERROR_CHARS = 120;

// The main window lists the regions at its start, while it is still hidden
// behind the boot window, where the player may yet choose another mirror:
// a list taken unseen is taken again when the window shows.
let listedUnseen = false;
let stopRelisting: (() => void) | null = null;

/** From now on, a list taken while the window was hidden is taken again when it shows (one watch per page). */
export function relistWhenShown(): void {
  stopRelisting?.();
  stopRelisting = onShown(() => {
    if (listedUnseen) void loadRegions();
  });
}

export async function loadRegions(): Promise<void> {
  listedUnseen = pageHidden();
  const current = regionTurns.take();
  try {
    const regions = await callCommand('list_regions');
    if (current()) AppStore.regions = regions;
  } catch (error) {
    if (current()) showError(errorText(error));
  }
}

// The region list: a list or a choice taken later overtakes an older list's reply.
const regionTurns = new Turns();

export async function selectRegion(regionId: string): Promise<void> {
  const current = regionTurns.take();
  try {
    await callCommand('select_region', { regionId });
  } catch (error) {
    if (current()) showError(errorText(error));
    return;
  }
  if (!current()) return;
  AppStore.regions = AppStore.regions.map((r) => ({ ...r, selected: r.id === regionId }));
  await Promise.all([loadProfiles(), checkUpdate(false)]);
}

function pendingUpdate(check: UpdateCheck | null): PendingUpdate | null {
  if (check === null || (check.kind !== 'available' && check.kind !== 'required')) return null;
  return { kind: check.kind, version: check.version, notes: check.notes };
}

/** The first `n` characters of a text, never splitting a character in two. */
function firstChars(text: string, n: number): string {
  return Array.from(text).slice(0, n).join('');
}

/**
 * The main window's update check. An unasked check runs only with automatic
 * updates on and stays quiet unless the signature failed; an asked one
 * opens the updater or says why it did not.
 */
export async function checkUpdate(asked = false): Promise<void> {
  if (!asked && !AppStore.launcher.autoUpdate) {
    AppStore.update = null;
    return;
  }
  let check: UpdateCheck | null;
  try {
    check = await callCommand('check_launcher_update');
  } catch (error) {
    const text = errorText(error);
    AppStore.update = null;
    if (text.toLowerCase().includes('подпись')) showError(text);
    else if (asked) showToast('gold', 'Не удалось проверить обновления', firstChars(text, UPDATE_ERROR_CHARS));
    return;
  }
  AppStore.update = pendingUpdate(check);
  if (!asked) return;
  if (AppStore.update !== null) await openUpdater();
  else showToast('success', 'Обновлений нет', `версия ${AppStore.version || '?'} актуальна`);
}

export async function openUpdater(): Promise<void> {
  try {
    await callCommand('open_updater');
  } catch (error) {
    showError(errorText(error));
  }
}
