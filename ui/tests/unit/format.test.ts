// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { resetClocks, setClocks } from '../../src/store/clock';
import {
  chainLabel,
  daysLeft,
  formatBytes,
  formatElapsed,
  formatEta,
  formatLongDate,
  formatMb,
  formatShortDate,
  formatSpeed,
  groupNumber,
  minecraftVersionOf,
  pluralDays,
} from '../../src/store/format';

const NOW = Date.UTC(2026, 0, 15, 9, 0, 0); // 12:00 in Moscow

afterEach(resetClocks);

describe('display rules', () => {
  const table: [string, () => unknown, unknown][] = [
    ['formatBytes(-1)', () => formatBytes(-1), '—'],
    ['formatBytes(Infinity)', () => formatBytes(Infinity), '—'],
    ['formatBytes(NaN)', () => formatBytes(NaN), '—'],
    ['formatBytes(null)', () => formatBytes(null as never), '—'],
    ['formatBytes("5")', () => formatBytes('5' as never), '—'],
    ['formatBytes(0)', () => formatBytes(0), '0 Б'],
    ['formatBytes(1023)', () => formatBytes(1023), '1023 Б'],
    ['formatBytes(1024)', () => formatBytes(1024), '1 КБ'],
    ['formatBytes(1536)', () => formatBytes(1536), '2 КБ'],
    ['formatBytes(1048575)', () => formatBytes(1_048_575), '1024 КБ'],
    ['formatBytes(1048576)', () => formatBytes(1_048_576), '1 МБ'],
    ['formatBytes(1 GiB)', () => formatBytes(1_073_741_824), '1.0 ГБ'],
    ['formatBytes(1.25 GiB)', () => formatBytes(1.25 * 1_073_741_824), '1.3 ГБ'],
    ['formatBytes(just under 10 GiB)', () => formatBytes(10_737_418_239), '10.0 ГБ'],
    ['formatBytes(10 GiB)', () => formatBytes(10_737_418_240), '10 ГБ'],
    ['formatSpeed(0)', () => formatSpeed(0), '1 КБ/с'],
    ['formatSpeed(1048575)', () => formatSpeed(1_048_575), '1024 КБ/с'],
    ['formatSpeed(1048576)', () => formatSpeed(1_048_576), '1.0 МБ/с'],
    ['formatSpeed(2.25 MiB)', () => formatSpeed(2.25 * 1_048_576), '2.3 МБ/с'],
    ['formatSpeed(NaN)', () => formatSpeed(NaN), '—'],
    ['formatMb(16384)', () => formatMb(16384), '16\u202F384 МБ'],
    ['formatMb(1024)', () => formatMb(1024), '1\u202F024 МБ'],
    ['formatMb(512)', () => formatMb(512), '512 МБ'],
    ['formatMb(1048576)', () => formatMb(1_048_576), '1\u202F048\u202F576 МБ'],
    ['formatMb(null)', () => formatMb(null as never), '—'],
    ['groupNumber(1200)', () => groupNumber(1200), '1\u00A0200'],
    ['groupNumber(999)', () => groupNumber(999), '999'],
    ['groupNumber(1234567)', () => groupNumber(1_234_567), '1\u00A0234\u00A0567'],
    ['formatEta(9.4)', () => formatEta(9.4), 'несколько секунд'],
    ['formatEta(9.5)', () => formatEta(9.5), '10 с'],
    ['formatEta(56)', () => formatEta(56), '60 с'],
    ['formatEta(60)', () => formatEta(60), '1 мин'],
    ['formatEta(61)', () => formatEta(61), '2 мин'],
    ['formatEta(3541)', () => formatEta(3541), '1 ч 0 мин'],
    ['formatEta(7322)', () => formatEta(7322), '2 ч 3 мин'],
    ['formatEta(-1)', () => formatEta(-1), '—'],
    ['formatEta("x")', () => formatEta('x' as never), '—'],
    ['formatEta(null)', () => formatEta(null as never), '—'],
    ['formatElapsed(future)', () => formatElapsed(NOW + 5000), '00:00:00'],
    ['formatElapsed(3725 s ago)', () => formatElapsed(NOW - 3_725_000), '01:02:05'],
    ['formatElapsed(3725.9 s ago)', () => formatElapsed(NOW - 3_725_900), '01:02:05'],
    ['formatElapsed(100 h ago)', () => formatElapsed(NOW - 360_000_000), '100:00:00'],
    ['formatShortDate(no date)', () => formatShortDate('скоро'), 'скоро'],
    ['formatShortDate(2026-03-05)', () => formatShortDate('2026-03-05T12:00:00Z'), '5 мар. 2026'],
    ['formatLongDate(2026-03-05)', () => formatLongDate('2026-03-05T12:00:00Z'), '5 марта 2026'],
    // 22:30 UTC is already the next day in Moscow.
    ['formatLongDate(local day)', () => formatLongDate('2026-12-31T22:30:00Z'), '1 января 2027'],
    ['formatLongDate(no date)', () => formatLongDate('x'), 'x'],
    ['daysLeft(past)', () => daysLeft('2020-01-01T00:00:00Z'), 0],
    ['daysLeft(25 h ahead)', () => daysLeft(new Date(NOW + 25 * 3_600_000).toISOString()), 2],
    ['daysLeft(24 h ahead)', () => daysLeft(new Date(NOW + 24 * 3_600_000).toISOString()), 1],
    ['daysLeft(no date)', () => daysLeft('когда-нибудь'), null],
    ['daysLeft(null)', () => daysLeft(null as never), null],
    ['chainLabel(custom with version)', () => chainLabel(['custom:pack', 'minecraft:1.20.1'], '1.20.1'), '1.20.1'],
    ['chainLabel(custom without version)', () => chainLabel(['custom:pack', 'minecraft:1.20.1'], null), 'custom:pack + minecraft:1.20.1'],
    ['chainLabel(custom, empty version)', () => chainLabel(['custom:pack'], ''), 'custom:pack'],
    ['chainLabel(no custom)', () => chainLabel(['forge:47.2.0', 'minecraft:1.20.1'], '1.20.1'), 'forge:47.2.0 + minecraft:1.20.1'],
    ['chainLabel([])', () => chainLabel([], '1.20.1'), ''],
    ['minecraftVersionOf(forge chain)', () => minecraftVersionOf(['forge:47.2.0', 'minecraft:1.20.1']), '1.20.1'],
    ['minecraftVersionOf(none)', () => minecraftVersionOf(['custom:pack']), null],
  ];
  it.each(table)('%s', (_, run, want) => {
    setClocks({ wall: () => NOW });
    expect(run()).toBe(want);
  });

  it.each([
    [1, '1 день'],
    [2, '2 дня'],
    [5, '5 дней'],
    [11, '11 дней'],
    [12, '12 дней'],
    [21, '21 день'],
    [22, '22 дня'],
    [104, '104 дня'],
    [111, '111 дней'],
    [0, '0 дней'],
    [114, '114 дней'],
    [1001, '1001 день'],
  ])('pluralDays(%i) is %s', (n, want) => {
    expect(pluralDays(n)).toBe(want);
  });

  it('formats in Moscow time, as the page runs', () => {
    expect(new Date(NOW).getHours()).toBe(12);
  });
});
