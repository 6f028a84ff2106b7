// One ping rule for every view: the mirror dialog's four classes and bars,
// the boot window's two reachable classes, the settings tiles' dot.
import { describe, expect, it } from 'vitest';
import type { RegionRow } from '../../src/ipc';
import { bootPingClass } from '../../src/views/boot/boot-view';
import { pingClass, pingLevel } from '../../src/views/common/ping';
import { pingClass as settingsDot } from '../../src/views/settings/settings';

const row = (online: boolean, pingMs: number | null): RegionRow => ({
  id: 'r',
  name: 'R',
  apiUrl: 'http://127.0.0.1:1/api/v1',
  dlUrl: 'http://127.0.0.1:1/dl',
  online,
  pingMs,
  selected: false,
});

describe('ping classes', () => {
  it.each([
    // online, ping, mirror class, bars, boot class, settings dot
    [true, 0, 'good', 3, 'good', 'green'],
    [true, 99, 'good', 3, 'good', 'green'],
    [true, 100, 'ok', 2, 'good', 'yellow'],
    [true, 159, 'ok', 2, 'good', 'yellow'],
    [true, 160, 'slow', 1, 'slow', 'yellow'],
    [true, 5000, 'slow', 1, 'slow', 'yellow'],
    [true, null, 'na', 0, 'na', 'yellow'],
    [false, null, 'na', 0, 'na', 'yellow'],
  ] as const)('online %s, %s ms: %s, %d bars, boot %s, settings %s', (online, ms, cls, bars, boot, dot) => {
    const r = row(online, ms);
    expect(pingClass(r)).toBe(cls);
    expect(pingLevel(r)).toBe(bars);
    expect(bootPingClass(r)).toBe(boot);
    expect(settingsDot(ms)).toBe(dot);
  });
});
