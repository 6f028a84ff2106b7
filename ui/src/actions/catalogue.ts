// The main window's actions over the client catalogue: the profiles showcase,
// the installed clients and their old files, pins, banners and icons, the
// selected client with its features and memory, and the launcher settings.
// They call native commands and write `AppStore`; they draw nothing.

import {
  callCommand,
  errorText,
  type Feature,
  type FeaturesView,
  type LauncherSettingsChange,
  type ProfileRow,
  type StaleReport,
} from '../ipc';
import { SerialWrites, Turns } from '../lib/latest';
import { AppStore, logLauncher, showError, showToast } from '../store/app.svelte';

export { kBadProfiles } from '../ipc';

/** The showcase's ids, in its order: the only list of clients the old-files calls may keep. */
function keepList(): string[] {
  return AppStore.profiles.map((p) => p.id);
}

// An empty showcase is no keep list: with it every installed client would be old.
function staleCallsAllowed(): boolean {
  return AppStore.profilesLoaded && AppStore.profiles.length > 0;
}

export async function loadProfiles(): Promise<void> {
  if (AppStore.user === null) return;
  AppStore.profilesLoading = true;
  try {
    // Entries without a text id cannot key anything per client; they are left
    // out, and of one id only the first counts.
    const profiles: ProfileRow[] = await callCommand('list_profiles');
    AppStore.profiles = profiles;
    AppStore.profilesLoaded = true;
    for (const p of profiles) {
      if (p.icon !== undefined) void loadBanner(AppStore.icons, p.id, p.icon);
    }
    await loadStale();
  } catch (error) {
    showError(errorText(error));
  } finally {
    AppStore.profilesLoading = false;
  }
}

export async function loadInstances(): Promise<void> {
  try {
    AppStore.instances = await callCommand('get_instance_info');
  } catch {
    AppStore.instances = [];
  }
  if (AppStore.profilesLoaded) await loadStale();
}

export async function loadStale(): Promise<void> {
  if (!AppStore.profilesLoaded) return;
  if (!staleCallsAllowed()) {
    AppStore.stale = null;
    return;
  }
  try {
    AppStore.stale = await callCommand('get_stale_files', { keep: keepList() });
  } catch {
    AppStore.stale = null;
  }
}

export async function cleanupStale(): Promise<void> {
  if (!staleCallsAllowed()) return;
  let removed: StaleReport;
  try {
    removed = await callCommand('cleanup_stale_files', { keep: keepList() });
  } catch (error) {
    showError(errorText(error));
    return;
  }
  const ids = removed.instances.map((i) => i.clientId);
  const folders = removed.extraDirs.length;
  logLauncher(`старые файлы удалены: ${ids.length} сборок, ${folders} папок`);
  showToast('success', 'Старые файлы удалены', ids.length > 0 ? ids.join(', ') : undefined);
  if (AppStore.selected !== null && ids.includes(AppStore.selected)) AppStore.selected = null;
  await loadInstances();
}

// The pinned list: each reply is the whole list, written by the newest request alone.
export const pinTurns = new Turns();

export async function togglePin(clientId: string): Promise<void> {
  const current = pinTurns.take();
  try {
    const pinned = await callCommand('toggle_pinned', { clientId });
    if (pinned !== null && current()) AppStore.pinned = pinned;
  } catch (error) {
    if (current()) showError(errorText(error));
  }
}

/** A client image's data address longer than this (about 6 MB of picture) is not drawn. */
export const kMaxImageChars = 8 * 1024 * 1024;

// Decodes an image away from drawing (the engine decodes it off the page's
// thread), so a large picture never holds the page when a card shows it; an
// address that is no image, or too large, gives null, which shows the note.
async function decodedImage(url: string): Promise<string | null> {
  if (url.length > kMaxImageChars) return null;
  if (typeof Image === 'undefined') return url;
  const image = new Image();
  image.decoding = 'async';
  image.src = url;
  try {
    await image.decode();
  } catch {
    return null;
  }
  return url;
}

/**
 * Fetches a client's image into `cache` (`AppStore.icons` or
 * `AppStore.banners`) once per run: the id is marked null before the request,
 * and a marked id is never asked for again, whatever path a later call names.
 */
export async function loadBanner(cache: Record<string, string | null>, clientId: string, path: string): Promise<void> {
  if (Object.hasOwn(cache, clientId)) return;
  cache[clientId] = null;
  try {
    const url = await callCommand('get_banner', { clientId, path });
    cache[clientId] = url !== null && url.startsWith('data:') ? await decodedImage(url) : null;
  } catch {
    // The null mark stays.
  }
}

export function clientIcon(clientId: string | null): string | null {
  if (clientId === null || !Object.hasOwn(AppStore.icons, clientId)) return null;
  return AppStore.icons[clientId] ?? null;
}

// The memory each client was last given in this run; the native side keeps
// the stored value but reports it through no command the page calls.
const chosenMemory = new Map<string, number>();

/** The memory a newly selected client starts with, or null when it is not installed or has no bounds. */
export function startingMemory(clientId: string): number | null {
  const installed = AppStore.instances.find((i) => i.clientId === clientId);
  const bounds = installed?.memory ?? null;
  if (bounds === null) return null;
  const chosen = chosenMemory.get(clientId);
  const launcherDefault = AppStore.launcher.defaultMemoryMb;
  let mb: number | null = null;
  if (chosen !== undefined) mb = chosen;
  else if (launcherDefault !== null) mb = launcherDefault;
  else if (bounds.defaultMb !== null) mb = bounds.defaultMb;
  if (mb === null) mb = bounds.minMb;
  return Math.min(Math.max(mb, bounds.minMb), bounds.maxMb);
}

// The selected client's features: written by the newest request alone.
const featureTurns = new Turns();

export function selectClient(clientId: string): void {
  AppStore.selected = clientId;
  featureTurns.take();
  AppStore.features = null;
  AppStore.memoryMb = startingMemory(clientId);
  void loadFeatures();
}

export async function loadFeatures(): Promise<void> {
  const clientId = AppStore.selected;
  if (clientId === null) return;
  const current = featureTurns.take();
  let features: FeaturesView | null;
  try {
    features = await callCommand('get_features', { clientId });
  } catch {
    features = null;
  }
  // A reply for a client that is no longer selected would show another
  // client's features; one overtaken by a newer request or a switch, an older state.
  if (current() && AppStore.selected === clientId) AppStore.features = features;
}

export async function toggleFeature(feature: Feature): Promise<void> {
  const clientId = AppStore.selected;
  if (clientId === null || feature.locked) return;
  const current = featureTurns.take();
  try {
    const view = await callCommand('set_features', { clientId, changes: { [feature.id]: !feature.enabled } });
    if (current() && AppStore.selected === clientId) AppStore.features = view;
  } catch (error) {
    showError(errorText(error));
  }
}

export async function setClientMemory(mb: number): Promise<void> {
  const clientId = AppStore.selected;
  if (clientId === null) return;
  AppStore.memoryMb = mb;
  chosenMemory.set(clientId, mb);
  await memoryWrites.write(clientId, mb, (error) => showError(errorText(error)));
}

// A slider sends many values: one at a time per client, the newest last.
const memoryWrites = new SerialWrites<string, number>((clientId, memoryMb) =>
  callCommand('set_settings', { clientId, memoryMb }),
);

/** The memory the native side recommends within the bounds; null when it gives none. */
export async function recommendedMemory(minMb: number, maxMb: number): Promise<number | null> {
  try {
    return await callCommand('auto_memory', { minMb, maxMb });
  } catch {
    return null;
  }
}

/** Opens the game folder in the file manager; a failure shows nothing. */
export function openGameDir(): void {
  callCommand('open_game_dir').catch(() => {});
}

/** Deletes the client's files; the client is listed in `AppStore.deleting` until the reply. */
export async function deleteClient(clientId: string): Promise<void> {
  if (AppStore.deleting.includes(clientId)) return;
  AppStore.deleting = [...AppStore.deleting, clientId];
  try {
    await callCommand('delete_instance', { clientId });
  } catch (error) {
    showError(errorText(error));
    return;
  } finally {
    AppStore.deleting = AppStore.deleting.filter((id) => id !== clientId);
  }
  logLauncher(`инстанс ${clientId} удалён`);
  await loadInstances();
}

const launcherKeys = ['defaultMemoryMb', 'minimizeOnLaunch', 'autoUpdate', 'debugMode', 'autoMemory'] as const;

const settingTurns = Object.fromEntries(launcherKeys.map((key) => [key, new Turns()])) as Record<
  (typeof launcherKeys)[number],
  Turns
>;

export type LauncherSettingsPatch = {
  defaultMemoryMb?: number;
  minimizeOnLaunch?: boolean;
  autoUpdate?: boolean;
  debugMode?: boolean;
  autoMemory?: boolean;
};

export async function saveLauncherSettings(patch: LauncherSettingsPatch): Promise<void> {
  const sent: LauncherSettingsChange = {};
  for (const key of launcherKeys) {
    if (patch[key] !== undefined) (sent as Record<string, unknown>)[key] = patch[key];
  }
  // Each key's shown value is the newest request's: an older reply that
  // comes later writes none of the keys a newer request has set since.
  const current = new Map(
    launcherKeys.filter((key) => sent[key] !== undefined).map((key) => [key, settingTurns[key].take()]),
  );
  try {
    await callCommand('set_launcher_settings', sent);
  } catch (error) {
    if ([...current.values()].some((newest) => newest())) showError(errorText(error));
    return;
  }
  for (const key of launcherKeys) {
    const value = sent[key];
    if (value === undefined || current.get(key)?.() !== true) continue;
    if (key === 'debugMode') AppStore.debugMode = value as boolean;
    else (AppStore.launcher as unknown as Record<string, unknown>)[key] = value;
  }
}

export function openLaunchScreen(clientId: string): void {
  selectClient(clientId);
  AppStore.route = 'launch';
}
