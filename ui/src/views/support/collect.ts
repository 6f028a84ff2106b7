// What the support dialog sends to `collect_support`: the minute stamp that
// names the archive, and the console lines (the launcher log, then the
// selected client's console without colour codes).

import { AppStore, findSession } from '../../store/app.svelte';
import { stripAnsi } from '../launch/console';

/** The UTC minute of `date` as YYYY-MM-DD-HH-MM. */
export function collectStamp(date: Date): string {
  return date.toISOString().slice(0, 16).replace(/[T:]/g, '-');
}

/** The launcher log in order, then every entry of the selected client's console as plain text. */
export function supportConsole(): string[] {
  const lines = [...AppStore.console];
  const session = findSession(AppStore.selected);
  if (session !== null) for (const entry of session.console) lines.push(stripAnsi(entry.t));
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
