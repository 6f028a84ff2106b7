// How a region's ping is shown: the number of lit bars and the colour class.

import type { RegionRow } from '../../ipc';
import { regionPing } from './region';

export type PingClass = 'na' | 'good' | 'ok' | 'slow';

export function pingClass(region: RegionRow): PingClass {
  const ping = regionPing(region);
  if (region.online !== true || ping === null) return 'na';
  if (ping < 100) return 'good';
  if (ping < 160) return 'ok';
  return 'slow';
}

export function pingLevel(region: RegionRow): number {
  return { na: 0, good: 3, ok: 2, slow: 1 }[pingClass(region)];
}
