// How a region's ping is shown. One rule with two bounds: below 100 ms a ping
// is "good", below 160 ms "ok", else "slow"; an offline region, or one
// without a ping, is "na". Each view draws from it as many classes as it
// shows: the mirror dialog all four with its bars, the boot window two
// reachable ones (good and ok together), the settings tiles a green or a
// yellow dot (green only for "good"; a tile without a ping is yellow).

import type { RegionRow } from '../../ipc';
import { regionPing } from './region';

export type PingClass = 'na' | 'good' | 'ok' | 'slow';

export const kGoodPingBelowMs = 100;
export const kOkPingBelowMs = 160;

/** The class of a ping in whole milliseconds; null or offline is "na". */
export function pingClassOf(ms: number | null, online = true): PingClass {
  if (!online || ms === null) return 'na';
  if (ms < kGoodPingBelowMs) return 'good';
  if (ms < kOkPingBelowMs) return 'ok';
  return 'slow';
}

export function pingClass(region: RegionRow): PingClass {
  return pingClassOf(regionPing(region), region.online === true);
}

export function pingLevel(region: RegionRow): number {
  return { na: 0, good: 3, ok: 2, slow: 1 }[pingClass(region)];
}
