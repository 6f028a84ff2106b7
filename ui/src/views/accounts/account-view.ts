// How stored accounts are written: the short uuid, the letter avatar and the
// premium privilege's sub-line.

import type { Privilege } from '../../actions/accounts';
import type { AccountRow } from '../../ipc';
import { isObject } from '../../lib/guards';
import { daysLeft, pluralDays } from '../../store/format';

export const ACCOUNT_SLOTS = 5;
export const kExpiredLine = 'Сессия истекла · требуется вход';

/** The uuid without "-": its first 8 characters, "…" and its last 4; empty for an empty uuid. */
export function shortUuid(uuid: unknown): string {
  const bare = typeof uuid === 'string' ? uuid.replaceAll('-', '') : '';
  return bare === '' ? '' : `${bare.slice(0, 8)}…${bare.slice(-4)}`;
}

/** The first character of the name, upper-cased, or "?" for an empty name. */
export function avatarLetter(name: unknown): string {
  const first = typeof name === 'string' ? [...name][0] : undefined;
  return first === undefined ? '?' : first.toUpperCase();
}

/** The first "premium" privilege of a profile that is not inactive. */
export function premiumOf(profile: unknown): Privilege | null {
  if (!isObject(profile) || !Array.isArray(profile.privileges)) return null;
  const hit = profile.privileges.find((p) => isObject(p) && p.id === 'premium' && p.active !== false);
  return (hit as Privilege | undefined) ?? null;
}

/** "{days}" left until a date, as a day count; null when it is no date. */
export function daysText(until: unknown): string | null {
  if (typeof until !== 'string') return null;
  const days = daysLeft(until);
  return days === null ? null : pluralDays(days);
}

/** The dialog row's monospace sub-line of an account that has not expired. */
export function accountSubLine(account: AccountRow): string {
  const premium = premiumOf(account.profile);
  const uuid = shortUuid(account.uuid);
  if (premium === null) return uuid;
  const parts = [typeof premium.name === 'string' ? premium.name : ''];
  const days = daysText(premium.until);
  if (days !== null) parts.push(days);
  parts.push(uuid);
  return parts.join(' · ');
}
