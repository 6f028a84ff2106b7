// The small readings of ids and records that several windows share: the short
// uuid, the letter avatar, the selected region and an account's privileges.
// Their values come decoded from `ipc/`, so nothing here checks a field's kind.

import type { AccountProfile, AccountRow, Privilege, RegionRow, SessionUser } from '../ipc';

/** "0123abcd…cdef": the uuid without dashes, its first 8 and last 4 characters; empty for an empty uuid. */
export function shortUuid(uuid: string | null | undefined): string {
  const bare = (uuid ?? '').replaceAll('-', '');
  return bare === '' ? '' : `${bare.slice(0, 8)}…${bare.slice(-4)}`;
}

/** The first character of the name in upper case, "?" without one. */
export function avatarLetter(name: string | null | undefined): string {
  const first = [...(name ?? '')][0];
  return first === undefined ? '?' : first.toUpperCase();
}

/** The selected region: the first row marked selected. */
export function selectedRegion(regions: readonly RegionRow[]): RegionRow | null {
  return regions.find((r) => r.selected) ?? null;
}

/** Every privilege of a profile, inactive ones too, in list order. */
export function privilegesOf(profile: AccountProfile | undefined): Privilege[] {
  return profile?.privileges ?? [];
}

/** A profile's active privileges, highest priority first, equal ones in list order. */
export function activePrivileges(holder: SessionUser | AccountRow | null): Privilege[] {
  // Array.prototype.sort is stable, so ties keep their list order.
  return privilegesOf(holder?.profile)
    .filter((p) => p.active !== false)
    .sort((a, b) => (b.priority ?? 0) - (a.priority ?? 0));
}

/** The active privilege of the highest priority. */
export function topPrivilege(holder: SessionUser | AccountRow | null): Privilege | null {
  return activePrivileges(holder)[0] ?? null;
}

/** The first "premium" privilege of a profile that is not inactive. */
export function premiumOf(profile: AccountProfile | undefined): Privilege | null {
  return privilegesOf(profile).find((p) => p.id === 'premium' && p.active !== false) ?? null;
}
