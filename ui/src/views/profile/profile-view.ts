// What the profile screen reads from an account profile: only fields of the
// right type feed a tile.

import type { Privilege } from '../../actions/accounts';
import { isObject } from '../../lib/guards';
import { daysLeft, formatShortDate, groupNumber } from '../../store/format';

export interface Tile {
  label: string;
  value: string;
  mono?: boolean;
}

/** Every privilege of a profile, inactive ones too, in list order. */
export function privilegesOf(profile: unknown): Privilege[] {
  if (!isObject(profile) || !Array.isArray(profile.privileges)) return [];
  return profile.privileges.filter(isObject) as Privilege[];
}

/** The tiles after "UUID": play time, last server, registration, each only when its field is usable. */
export function profileTiles(profile: unknown): Tile[] {
  const p = isObject(profile) ? profile : {};
  const tiles: Tile[] = [];
  if (typeof p.playtimeHours === 'number' && Number.isFinite(p.playtimeHours)) {
    tiles.push({ label: 'В игре', value: `${groupNumber(p.playtimeHours)} часов` });
  }
  if (typeof p.lastServer === 'string' && p.lastServer !== '')
    tiles.push({ label: 'Последний сервер', value: p.lastServer });
  if (typeof p.registeredAt === 'string' && p.registeredAt !== '') {
    tiles.push({ label: 'Регистрация', value: formatShortDate(p.registeredAt) });
  }
  return tiles;
}

/** The filled share of a privilege's time bar: full with 30 or more days left. */
export function privilegePercent(until: string): number {
  return Math.min(100, ((daysLeft(until) ?? 0) / 30) * 100);
}
