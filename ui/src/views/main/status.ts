// The texts of the main window's frame and sidebar that are worked out from
// the store: session status lines, the greeting, the account line, the
// platform label.

import { greeting } from '../common/greeting';
import type { Privilege, SessionUser } from '../../ipc';
import { AppStore, type ClientSession, type Route } from '../../store/app.svelte';
import { daysLeft, formatElapsed, pluralDays } from '../../store/format';
import { kClients, kGameGoing, kNoPrivilege, kPreparing, kProfile, kSettings } from '../common/texts';

export const kProductName = 'Orvalis';

export interface NavItem {
  route: Route;
  label: string;
  icon: 'grid' | 'person' | 'nav-gear';
}

export const NAV_ITEMS: readonly NavItem[] = [
  { route: 'clients', label: kClients, icon: 'grid' },
  { route: 'profile', label: kProfile, icon: 'person' },
  { route: 'settings', label: kSettings, icon: 'nav-gear' },
];

/** The navigation item lit for a route: the client screens belong to "Клиенты". */
export function activeNavRoute(route: Route): Route {
  return route === 'clientSettings' || route === 'launch' ? 'clients' : route;
}

/** The status line of an active session. */
export function sessionStatusText(session: ClientSession): string {
  const p = session.progress;
  switch (session.phase) {
    case 'queued':
      return 'ждёт очереди';
    case 'syncing':
      if (p && p.bytesTotal > 0) return `скачивание · ${Math.round((p.bytesDone / p.bytesTotal) * 100)}%`;
      if (p && p.total > 0) return `скачивание · ${p.done}/${p.total}`;
      return kPreparing;
    case 'ready':
      return 'запуск JVM…';
    case 'running':
      return session.startedAt === null ? kGameGoing : `${kGameGoing} · ${formatElapsed(session.startedAt)}`;
    default:
      return '';
  }
}

/** The greeting line under the product name. */
export function greetingLine(hour: number, user: SessionUser | null): string {
  const hello = greeting(hour);
  return user ? `${hello}, ${user.username}` : hello;
}

/** The account line from the top active privilege (empty when it has no name). */
export function privilegeLine(top: Privilege | null): string {
  if (top === null) return kNoPrivilege;
  const name = top.name ?? '';
  const days = top.until === undefined ? null : daysLeft(top.until);
  if (days === null) return name;
  return `${name} · ${pluralDays(days)}`;
}

/** The platform label of the version card, from the web view's user agent. */
export function platformLabel(userAgent: string): string {
  if (userAgent.includes('Windows')) return 'win-x64';
  if (userAgent.includes('Mac')) return 'mac';
  return 'linux-x64';
}

/** A client shown without an icon: the first three characters of its id, upper-cased. */
export function clientMonogram(clientId: string): string {
  return [...clientId].slice(0, 3).join('').toUpperCase();
}

/** The name a session or the selected client shows: its profile's name, else its id. */
export function clientName(clientId: string): string {
  const profile = AppStore.profiles.find((p) => p.id === clientId);
  return profile && profile.name !== '' ? profile.name : clientId;
}

/** The signed-in player's head image, only when the loaded skin is theirs. */
export function avatarImage(): string | null {
  const user = AppStore.user;
  const skin = AppStore.skin;
  if (user === null || skin.uuid !== user.uuid) return null;
  return skin.head;
}
