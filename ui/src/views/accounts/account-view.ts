// How stored accounts are written: the premium privilege's sub-line.

import type { AccountRow } from '../../ipc';
import { premiumOf, shortUuid } from '../../lib/ids';
import { daysLeft, pluralDays } from '../../store/format';

export const ACCOUNT_SLOTS = 5;
export const kExpiredLine = 'Сессия истекла · требуется вход';

/** "{days}" left until a date, as a day count; null without one or when it is no date. */
export function daysText(until: string | undefined): string | null {
  if (until === undefined) return null;
  const days = daysLeft(until);
  return days === null ? null : pluralDays(days);
}

/** The dialog row's monospace sub-line of an account that has not expired. */
export function accountSubLine(account: AccountRow): string {
  const premium = premiumOf(account.profile);
  const uuid = shortUuid(account.uuid);
  if (premium === null) return uuid;
  const parts = [premium.name ?? ''];
  const days = daysText(premium.until);
  if (days !== null) parts.push(days);
  parts.push(uuid);
  return parts.join(' · ');
}
