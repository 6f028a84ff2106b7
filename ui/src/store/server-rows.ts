// Lists from the native side as the store keeps them. Their rows come from a
// community server and its unsigned configuration, so any row may be of the
// wrong shape or repeat an id. The views key their rows by id, and a key seen
// twice stops a view from drawing at all: every list that becomes keyed rows
// goes through here first, keeping the well-formed rows and, of rows with the
// same id, the first one.

import type {
  AccountRow,
  Feature,
  FeatureGroup,
  FeaturesView,
  InstanceInfo,
  ProfileRow,
  RegionRow,
} from '../ipc/commands';
import { isObject } from '../lib/guards';

/** The objects of `reply` whose `key` is a text, the first of each text only; anything but a list gives none. */
export function uniqueRows<T>(reply: unknown, key: string): T[] {
  if (!Array.isArray(reply)) return [];
  const seen = new Set<string>();
  const rows: T[] = [];
  for (const row of reply) {
    if (!isObject(row)) continue;
    const id = row[key];
    if (typeof id !== 'string' || seen.has(id)) continue;
    seen.add(id);
    rows.push(row as T);
  }
  return rows;
}

export const regionRows = (reply: unknown): RegionRow[] => uniqueRows<RegionRow>(reply, 'id');
export const profileRows = (reply: unknown): ProfileRow[] => uniqueRows<ProfileRow>(reply, 'id');
export const instanceRows = (reply: unknown): InstanceInfo[] => uniqueRows<InstanceInfo>(reply, 'clientId');
export const accountRows = (reply: unknown): AccountRow[] => uniqueRows<AccountRow>(reply, 'userId');

/** A features reply with its groups and features cleaned; null when it is no object. */
export function featuresView(reply: unknown): FeaturesView | null {
  if (!isObject(reply)) return null;
  return {
    ...reply,
    groups: uniqueRows<FeatureGroup>(reply.groups, 'id'),
    features: uniqueRows<Feature>(reply.features, 'id'),
  };
}

/** The texts of `reply`, each once, in their first places. */
export function uniqueTexts(reply: unknown): string[] {
  if (!Array.isArray(reply)) return [];
  return [...new Set(reply.filter((id): id is string => typeof id === 'string'))];
}
