// The boot window's stages and small rules: labels, step numbers, ping
// classes, the footer and the region rows as the view reads them.

import type { BootStage } from '../../actions/boot.svelte';
import type { RegionRow } from '../../ipc';
import { selectedRegion } from '../../lib/ids';
import { pingText } from '../common/region';
import { pingClass } from '../common/ping';

export type ProgressStage = 'version' | 'mirrors' | 'manifest' | 'session';

export const STAGES: Record<ProgressStage, { label: string; step: number }> = {
  version: { label: 'Проверка версии лаунчера', step: 1 },
  mirrors: { label: 'Опрос зеркал', step: 2 },
  manifest: { label: 'Загрузка манифестов сборок', step: 3 },
  session: { label: 'Восстановление сессии', step: 4 },
};

export const kVersionRow = 'Версия лаунчера актуальна';
export const kMirrorRow = 'Зеркало выбрано';

export interface DoneRow {
  label: string;
  value: string;
}

/** The boot window's two reachable classes: "good" below 160 ms, then "slow"; "na" offline or without a ping. */
export function bootPingClass(region: RegionRow): 'good' | 'slow' | 'na' {
  const cls = pingClass(region);
  return cls === 'ok' ? 'good' : cls;
}

/** The rows of the checks passed: the version's, then the chosen mirror's. */
export function doneRows(version: string | null, mirror: RegionRow | null): DoneRow[] {
  const rows = version === null ? [] : [{ label: kVersionRow, value: version }];
  return mirror === null ? rows : withMirrorRow(rows, mirror);
}

/** The done rows with any earlier mirror row replaced by the one for `region`. */
export function withMirrorRow(rows: readonly DoneRow[], region: RegionRow): DoneRow[] {
  return [
    ...rows.filter((r) => !r.label.startsWith('Зеркало')),
    { label: kMirrorRow, value: `${region.name} · ${pingText(region)} мс` },
  ];
}

export function footerText(stage: BootStage, regions: readonly RegionRow[]): string {
  if (stage === 'error') return 'нет ответа от зеркала';
  if (stage === 'mirror') return 'основное зеркало недоступно';
  const region = selectedRegion(regions);
  return region ? `${region.id} · ${pingText(region)} мс` : '…';
}
