// The clients screen's card model: one card per showcase profile merged with
// the installed clients, the tag styles, the version chips, the filters and
// the header line. Pure functions of what the store holds.

import { kRunLabels } from '../../actions/sessions';
import type { InstanceInfo, ProfileRow, ProfileTag } from '../../ipc';
import { formatBytes, minecraftVersionOf } from '../../store/format';
import {
  kClients,
  kClientSettings,
  kClose,
  kGameRunning,
  kLater,
  kPickMirror,
  kRefreshList,
  kUpdate,
  kUpdateBlocksPlay,
} from '../common/texts';

export const TAG_STYLES = [
  'plain',
  'gold',
  'green',
  'blue',
  'purple',
  'red',
  'gradient',
  'glow',
  'shine',
  'particles',
] as const;
export type TagStyle = (typeof TAG_STYLES)[number];

export interface CardTag {
  text: string;
  style: TagStyle;
}

export interface ClientCard {
  id: string;
  name: string;
  description: string;
  chain: string[];
  mc: string | null;
  installed: InstanceInfo | null;
  tags: CardTag[];
  online: number | null;
  banner: string | null;
}

/** "all", "installed", "pinned" or "mc:{version}". */
export type CardFilter = string;

export const T = {
  title: kClients,
  installedOf: (installed: number, total: number) => `${installed} из ${total} установлено`,
  sep: '\u00A0· ',
  pinnedOnTop: 'закреплённые сверху',
  search: 'Поиск сборки',
  refresh: kRefreshList,
  refreshing: 'Обновляем…',
  all: 'Все',
  installed: 'Установленные',
  pinned: 'Закреплённые',
  close: kClose,
  noBanner: 'баннер сборки 536×236',
  pin: 'Закрепить',
  /** A card's button as a screen reader names it: the action and the client, told apart from the other cards' buttons. */
  named: (action: string, client: string) => `${action} «${client}»`,
  unpin: 'Открепить',
  running: kGameRunning,
  online: (n: number) => `${n} онлайн`,
  play: kRunLabels.play,
  install: 'Установить',
  settings: kClientSettings,
  nothingFound: 'Ничего не найдено',
  nothingFoundText: 'По запросу и выбранным фильтрам нет сборок. Попробуйте изменить запрос или сбросить фильтры.',
  resetFilters: 'Сбросить фильтры',
  noClients: 'Пока нет сборок',
  noClientsText: 'Список сборок приходит с зеркала после входа. Если он пуст — обновите список или проверьте зеркало.',
  pickMirror: kPickMirror,
  updateRequiredLead: 'Требуется обновление ',
  updateRequiredText: kUpdateBlocksPlay,
  updateNow: 'Обновить сейчас',
  updateAvailableLead: 'Доступно обновление лаунчера ',
  update: kUpdate,
  later: kLater,
} as const;

export function guessTagStyle(text: string): TagStyle {
  const lower = text.toLowerCase();
  if (lower.includes('популяр')) return 'gold';
  if (lower.includes('нов')) return 'green';
  return 'plain';
}

/** A showcase tag as a card tag: the style it names when it is one of ours, else the one its text suggests. */
export function normalizeTag(tag: ProfileTag): CardTag {
  if (typeof tag === 'string') return { text: tag, style: guessTagStyle(tag) };
  const style = tag.style?.toLowerCase() ?? '';
  return {
    text: tag.text,
    style: (TAG_STYLES as readonly string[]).includes(style) ? (style as TagStyle) : guessTagStyle(tag.text),
  };
}

function profileCard(p: ProfileRow, installed: InstanceInfo | null): ClientCard {
  return {
    id: p.id,
    name: p.name,
    description: p.description ?? '',
    chain: p.chain,
    mc: p.minecraftVersion ?? minecraftVersionOf(p.chain),
    installed,
    tags: (p.tags ?? []).map(normalizeTag),
    online: p.online ?? null,
    banner: p.banner ?? null,
  };
}

function bareCard(i: InstanceInfo): ClientCard {
  return {
    id: i.clientId,
    name: i.clientId,
    description: '',
    chain: i.versionId !== null && i.versionId !== '' ? [i.versionId] : [],
    mc: null,
    installed: i,
    tags: [],
    online: null,
    banner: null,
  };
}

/**
 * One card per profile in showcase order; installed clients join their card,
 * or stand as bare cards only until the showcase has loaded once; pinned ids
 * first, each group keeping its order.
 */
export function buildCards(
  profiles: readonly ProfileRow[],
  instances: readonly InstanceInfo[],
  pinned: readonly string[],
  profilesLoaded: boolean,
): ClientCard[] {
  const byId = new Map<string, InstanceInfo>();
  for (const i of instances) if (!byId.has(i.clientId)) byId.set(i.clientId, i);
  const cards = profiles.map((p) => profileCard(p, byId.get(p.id) ?? null));
  if (!profilesLoaded) {
    const named = new Set(cards.map((c) => c.id));
    for (const i of instances) {
      if (named.has(i.clientId)) continue;
      named.add(i.clientId);
      cards.push(bareCard(i));
    }
  }
  const pins = new Set(pinned);
  return [...cards.filter((c) => pins.has(c.id)), ...cards.filter((c) => !pins.has(c.id))];
}

export interface VersionChip {
  version: string;
  count: number;
}

/** Every Minecraft version among all cards with its count, in descending text order (1.9 before 1.20.1). */
export function versionChips(cards: readonly ClientCard[]): VersionChip[] {
  const counts = new Map<string, number>();
  for (const c of cards) if (c.mc !== null) counts.set(c.mc, (counts.get(c.mc) ?? 0) + 1);
  return [...counts].map(([version, count]) => ({ version, count })).sort((a, b) => b.version.localeCompare(a.version));
}

export function isFiltering(filter: CardFilter, search: string): boolean {
  return filter !== 'all' || search.trim() !== '';
}

export function filterCards(
  cards: readonly ClientCard[],
  filter: CardFilter,
  search: string,
  pinned: readonly string[],
): ClientCard[] {
  let shown: ClientCard[];
  if (filter === 'installed') shown = cards.filter((c) => c.installed !== null);
  else if (filter === 'pinned') shown = cards.filter((c) => pinned.includes(c.id));
  else if (filter.startsWith('mc:')) shown = cards.filter((c) => c.mc === filter.slice(3));
  else shown = [...cards];
  const q = search.trim().toLowerCase();
  if (q === '') return shown;
  return shown.filter((c) => c.name.toLowerCase().includes(q) || c.id.toLowerCase().includes(q));
}

/** "{installed} из {total} установлено", then the summed size and the pinned note. */
export function headerLine(cards: readonly ClientCard[], pinned: readonly string[]): string {
  let installed = 0;
  let size = 0;
  for (const c of cards) {
    if (c.installed === null) continue;
    installed++;
    const bytes = c.installed.sizeBytes;
    if (bytes !== null && bytes > 0) size += bytes;
  }
  let line = T.installedOf(installed, cards.length);
  if (size > 0) line += T.sep + formatBytes(size);
  if (pinned.length > 0) line += T.sep + T.pinnedOnTop;
  return line;
}

/** A click on "Закреплённые" turns the pinned filter on, or back to all. */
export function pinnedChipFilter(current: CardFilter): CardFilter {
  return current === 'pinned' ? 'all' : 'pinned';
}
