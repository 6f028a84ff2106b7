// Display rules for sizes, speeds, memory, times, dates, day counts and loader
// chains. Every view formats these quantities through these functions only.
// Decimals use a point and halves round up; grouping is done here, never by
// the locale's number formatting (which leaves four-digit numbers ungrouped).

import { finite } from '../ipc/guards';
import { wallNow } from './clock';

export const kNoValue = '—';

const KiB = 1024;
const MiB = 1024 * 1024;
const GiB = 1024 * 1024 * 1024;
const DAY_MS = 86_400_000;

/** The nearest whole number, halves going up. */
export function roundHalfUp(x: number): number {
  return Math.floor(x + 0.5);
}

/** One decimal with a point, halves going up. */
export function oneDecimal(x: number): string {
  const tenths = roundHalfUp(x * 10);
  const sign = tenths < 0 ? '-' : '';
  const a = Math.abs(tenths);
  return `${sign}${Math.floor(a / 10)}.${a % 10}`;
}

/** A whole number in digit groups of three separated by no-break spaces (U+00A0). */
export function groupNumber(n: number): string {
  if (!finite(n)) return kNoValue;
  const whole = roundHalfUp(n);
  const digits = String(Math.abs(whole));
  let out = '';
  for (let i = 0; i < digits.length; i++) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += '\u00A0';
    out += digits[i];
  }
  return whole < 0 ? `-${out}` : out;
}

/** A size in bytes; "—" without one. */
export function formatBytes(n: number | null): string {
  if (!finite(n) || n < 0) return kNoValue;
  const g = n / GiB;
  if (g >= 1) return `${g >= 10 ? roundHalfUp(g) : oneDecimal(g)} ГБ`;
  const m = n / MiB;
  if (m >= 1) return `${roundHalfUp(m)} МБ`;
  const k = n / KiB;
  if (k >= 1) return `${roundHalfUp(k)} КБ`;
  return `${n} Б`;
}

export function formatSpeed(b: number): string {
  if (!finite(b)) return kNoValue;
  const m = b / MiB;
  if (m >= 1) return `${oneDecimal(m)} МБ/с`;
  return `${Math.max(1, roundHalfUp(b / KiB))} КБ/с`;
}

export function formatMb(x: number): string {
  if (!finite(x)) return kNoValue;
  return `${groupNumber(x).replace(/\s/g, '\u202F')} МБ`;
}

export function formatEta(s: number): string {
  if (!finite(s) || s < 0) return kNoValue;
  const t = roundHalfUp(s);
  if (t < 10) return 'несколько секунд';
  if (t < 60) return `${Math.ceil(t / 5) * 5} с`;
  const m = Math.ceil(t / 60);
  if (m < 60) return `${m} мин`;
  return `${Math.floor(m / 60)} ч ${m % 60} мин`;
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

export function formatElapsed(start: number): string {
  if (!finite(start)) return kNoValue;
  const s = Math.max(0, Math.floor((wallNow() - start) / 1000));
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}

function readDate(d: string): Date | null {
  if (typeof d !== 'string') return null;
  const date = new Date(d);
  return Number.isNaN(date.getTime()) ? null : date;
}

const shortDate = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'short', year: 'numeric' });
const longDate = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });

function formatDate(d: string, format: Intl.DateTimeFormat): string {
  if (typeof d !== 'string') return kNoValue;
  const date = readDate(d);
  return date ? format.format(date).replace(' г.', '') : d;
}

export function formatShortDate(d: string): string {
  return formatDate(d, shortDate);
}

export function formatLongDate(d: string): string {
  return formatDate(d, longDate);
}

/** Whole days from now until `d`, at least 0; null when `d` is no date. */
export function daysLeft(d: string): number | null {
  const date = readDate(d);
  if (!date) return null;
  return Math.max(0, Math.ceil((date.getTime() - wallNow()) / DAY_MS));
}

export function pluralDays(n: number): string {
  const r10 = n % 10;
  const r100 = n % 100;
  if (r10 === 1 && r100 !== 11) return `${n} день`;
  if (r10 >= 2 && r10 <= 4 && !(r100 >= 12 && r100 <= 14)) return `${n} дня`;
  return `${n} дней`;
}

function entries(chain: readonly string[]): string[] {
  return Array.isArray(chain) ? chain.filter((e): e is string => typeof e === 'string') : [];
}

export function chainLabel(chain: readonly string[], version: string | null | undefined): string {
  const list = entries(chain);
  if (version && list.some((e) => e.startsWith('custom:'))) return version;
  return list.join(' + ');
}

export function minecraftVersionOf(chain: readonly string[]): string | null {
  const hit = entries(chain).find((e) => e.startsWith('minecraft:'));
  return hit === undefined ? null : hit.slice('minecraft:'.length);
}

/** Release notes as lines: split at every run of line feeds and semicolons, trimmed, empties dropped. */
export function noteLines(notes: string | undefined): string[] {
  if (typeof notes !== 'string') return [];
  return notes
    .split(/[\n;]+/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}
