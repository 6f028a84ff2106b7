// The optional-mods panels of the client settings screen: the profile's
// groups in their order, a last "Прочее" panel for the rest, empty ones left
// out.

import type { Feature, FeaturesView } from '../../ipc';

export const OTHER_GROUP = 'Прочее';

export interface FeaturePanel {
  /** The group's id; null for the collected panel. */
  id: string | null;
  name: string;
  features: Feature[];
}

export function groupFeatures(view: FeaturesView | null): FeaturePanel[] {
  if (view === null) return [];
  const { groups, features } = view;
  const panels: FeaturePanel[] = groups.map((g) => ({ id: g.id, name: g.name, features: [] }));
  const byId = new Map<string, FeaturePanel>();
  for (const p of panels) if (p.id !== null && !byId.has(p.id)) byId.set(p.id, p);
  const rest: Feature[] = [];
  for (const f of features) {
    const panel = f.group !== null ? byId.get(f.group) : undefined;
    if (panel) panel.features.push(f);
    else rest.push(f);
  }
  const shown = panels.filter((p) => p.features.length > 0);
  if (rest.length > 0) shown.push({ id: null, name: OTHER_GROUP, features: rest });
  return shown;
}

/** "включено {enabled} из {total}" over every listed feature. */
export function enabledCount(view: FeaturesView | null): { enabled: number; total: number } {
  const features = view?.features ?? [];
  return { enabled: features.filter((f) => f.enabled).length, total: features.length };
}
