// What the profile screen reads from an account profile: the tiles of its
// usable fields and the privileges' time bars.

import type { AccountProfile } from '../../ipc';
import { daysLeft, formatShortDate, groupNumber } from '../../store/format';

export interface Tile {
  label: string;
  value: string;
  mono?: boolean;
}

/** The tiles after "UUID": play time, last server, registration, each only when its field is usable. */
export function profileTiles(profile: AccountProfile | undefined): Tile[] {
  const tiles: Tile[] = [];
  if (profile?.playtimeHours !== undefined) {
    tiles.push({ label: 'В игре', value: `${groupNumber(profile.playtimeHours)} часов` });
  }
  if (profile?.lastServer !== undefined) tiles.push({ label: 'Последний сервер', value: profile.lastServer });
  if (profile?.registeredAt !== undefined) {
    tiles.push({ label: 'Регистрация', value: formatShortDate(profile.registeredAt) });
  }
  return tiles;
}

/** The filled share of a privilege's time bar: full with 30 or more days left. */
export function privilegePercent(until: string): number {
  return Math.min(100, ((daysLeft(until) ?? 0) / 30) * 100);
}
