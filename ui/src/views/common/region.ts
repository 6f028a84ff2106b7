// How a region row reads in every window: its shown name and its ping.

import type { RegionRow } from '../../ipc';

/** The region's name, or its id when the name is empty. */
export function regionName(region: RegionRow): string {
  return region.name !== '' ? region.name : region.id;
}

/** The region's ping, null without one. */
export function regionPing(region: RegionRow): number | null {
  return region.pingMs;
}

/** The ping as shown beside "мс": "?" without one. */
export function pingText(region: RegionRow): string {
  return String(region.pingMs ?? '?');
}
