// The boot window's flow: four start-up checks in order, a region pick when
// the selected mirror does not answer, and the hand-over to the main window
// (or to the updater for a required update). The state is the boot window's
// own; the view draws it.

import { callCommand, closeWindow, errorText, kBadRegions, type RegionRow } from '../ipc';
import { selectedRegion } from '../lib/ids';

export type BootStage = 'version' | 'mirrors' | 'manifest' | 'session' | 'mirror' | 'error';

export const kNoRegionOnline = 'Ни одно зеркало не отвечает.';

/** A region reply that is no list reads here as no regions at all. */
async function listRegions(): Promise<RegionRow[]> {
  try {
    return await callCommand('list_regions');
  } catch (error) {
    if (error === kBadRegions) return [];
    throw error;
  }
}

export class BootChecks {
  stage = $state<BootStage>('version');
  version = $state('');
  /** True once the version check has passed. */
  versionChecked = $state(false);
  regions = $state<RegionRow[]>([]);
  picked = $state<string | null>(null);
  /** The mirror the checks last went on with. */
  mirror = $state<RegionRow | null>(null);
  errorMessage = $state('');
  choosing = $state(false);

  private fail(text: string): void {
    this.errorMessage = text;
    this.stage = 'error';
  }

  private async checkVersion(): Promise<boolean> {
    this.stage = 'version';
    // Both asked at once: the release document's request, which the boot
    // window's start waits on, does not wait for the version's round trip.
    const version = callCommand('app_version');
    const update = callCommand('check_launcher_update');
    update.catch(() => {}); // read below, after the version
    try {
      this.version = await version;
    } catch {
      this.version = '';
    }
    try {
      if ((await update)?.kind === 'required') {
        await callCommand('open_updater');
        await closeWindow();
        return false;
      }
    } catch {
      // The version check never blocks start-up.
    }
    this.versionChecked = true;
    return true;
  }

  async run(from: 'version' | 'mirrors' = 'version'): Promise<void> {
    if (from === 'version' && !(await this.checkVersion())) return;
    this.stage = 'mirrors';
    try {
      this.regions = await listRegions();
    } catch (error) {
      this.fail(errorText(error));
      return;
    }
    const region = selectedRegion(this.regions);
    if (region === null || !region.online) {
      const online = this.regions.find((r) => r.online);
      if (online) {
        this.picked = online.id;
        this.stage = 'mirror';
      } else {
        this.fail(kNoRegionOnline);
      }
      return;
    }
    this.mirror = region;
    this.stage = 'manifest';
    try {
      await callCommand('get_config');
    } catch (error) {
      this.fail(errorText(error));
      return;
    }
    this.stage = 'session';
    try {
      await callCommand('get_me');
    } catch {
      // Signed out or not, the main window's own start sequence decides.
    }
    try {
      await callCommand('boot_finish');
    } catch (error) {
      this.fail(errorText(error));
    }
  }

  async continueWithMirror(): Promise<void> {
    const id = this.picked;
    if (id === null || this.choosing) return;
    // One choice at a time: a second press while the first is on its way
    // would run the checks twice.
    this.choosing = true;
    try {
      await callCommand('select_region', { regionId: id });
    } catch (error) {
      this.fail(errorText(error));
      return;
    } finally {
      this.choosing = false;
    }
    this.regions = this.regions.map((r) => ({ ...r, selected: r.id === id }));
    await this.run('mirrors');
  }

  async refreshPings(): Promise<void> {
    try {
      this.regions = await listRegions();
    } catch {
      // The list as last loaded stays.
    }
  }

  exit(): void {
    callCommand('app_exit').catch(() => {});
  }
}
