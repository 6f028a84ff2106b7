// How a region row reads in every window: its shown name, its ping and which
// row is the chosen one. Rows come from a community server, so any field may
// be missing or of another type.

import type { RegionRow } from '../../ipc';

/** The region's name, or its id when the name is no text or empty. */
export function regionName(region: RegionRow): string {
  return typeof region.name === 'string' && region.name !== '' ? region.name : region.id;
}

/** The region's ping, null when it is no number. */
export function regionPing(region: RegionRow): number | null {
  return typeof region.pingMs === 'number' && Number.isFinite(region.pingMs) ? region.pingMs : null;
}

/** The ping as shown beside "мс": "?" without one. */
export function pingText(region: RegionRow): string {
  return String(regionPing(region) ?? '?');
}

/** The selected region: the first row marked selected. */
export function selectedRegion(regions: readonly RegionRow[]): RegionRow | null {
  return regions.find((r) => r.selected === true) ?? null;
}
