// What the support dialog sends to `collect_support`: the minute stamp that
// names the archive, and the console lines (the launcher log, then the
// selected client's console without colour codes).

import { AppStore, findSession } from '../../store/app.svelte';
import { finishedRun } from '../../store/finished-runs';
import { stripAnsi } from '../launch/console';

/** The UTC minute of `date` as YYYY-MM-DD-HH-MM. */
export function collectStamp(date: Date): string {
  return date.toISOString().slice(0, 16).replace(/[T:]/g, '-');
}

export const kFinishedRunHead = (clientId: string) =>
  `——— предыдущий запуск ${clientId}, завершённый игрой или ошибкой ———`;
export const kCurrentRunHead = (clientId: string) => `——— текущая сессия ${clientId} ———`;

/**
 * The launcher log in order, then the selected client's last finished run
 * (when a later run replaced it on screen) and its current console, as plain
 * text.
 */
export function supportConsole(): string[] {
  const lines = [...AppStore.console];
  const session = findSession(AppStore.selected);
  if (session === null) return lines;
  const finished = finishedRun(session);
  if (finished !== null) {
    lines.push(kFinishedRunHead(session.clientId));
    for (const t of finished) lines.push(stripAnsi(t));
    lines.push(kCurrentRunHead(session.clientId));
  }
  for (const entry of session.console) lines.push(stripAnsi(entry.t));
  return lines;
}

/** "{n} файл", "{n} файла" or "{n} файлов", as day counts are written. */
export function pluralFiles(n: number): string {
  const r10 = n % 10;
  const r100 = n % 100;
  if (r10 === 1 && r100 !== 11) return `${n} файл`;
  if (r10 >= 2 && r10 <= 4 && !(r100 >= 12 && r100 <= 14)) return `${n} файла`;
  return `${n} файлов`;
}
