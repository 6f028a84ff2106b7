import { describe, expect, it } from 'vitest';
import type { ConsoleEntry } from '../../src/store/app.svelte';
import { ConsoleRows, consoleRow } from '../../src/views/launch/console-rows';

function entries(from: number, n: number): ConsoleEntry[] {
  return Array.from({ length: n }, (_, i) => ({ t: `line ${from + i}`, src: 'out' as const }));
}

function texts(box: HTMLElement): string[] {
  return [...box.children].map((c) => c.textContent ?? '');
}

describe('console rows', () => {
  it('a row carries the line class and one span per colour piece, built as text', () => {
    const row = consoleRow({ t: '[main/WARN] \u001b[1;31m<b>x</b>\u001b[0m y', src: 'out' });
    expect(row.className).toBe('console-line l-warn');
    expect([...row.children].map((s) => [s.className, s.textContent])).toEqual([
      ['', '[main/WARN] '],
      ['a31 bold', '<b>x</b>'],
      ['', ' y'],
    ]);
    expect(row.querySelector('b')).toBeNull();
    const plain = consoleRow({ t: 'plain <i>text</i>', src: 'out' });
    expect(plain.className).toBe('console-line');
    expect([plain.textContent, plain.children.length]).toEqual(['plain <i>text</i>', 0]);
  });

  it('appending adds rows for the new entries only and keeps the shown ones', () => {
    const box = document.createElement('div');
    const rows = new ConsoleRows(box);
    const lines = entries(0, 10);
    rows.sync(lines);
    const first = [...box.children];
    lines.push(...entries(10, 5));
    rows.sync(lines);
    expect(box.children.length).toBe(15);
    expect([...box.children].slice(0, 10)).toEqual(first);
    rows.sync(lines);
    expect(box.children.length).toBe(15);
  });

  it('draws at most the last 2000 entries, dropping rows from the top as batches come', () => {
    const box = document.createElement('div');
    const rows = new ConsoleRows(box);
    const lines = entries(0, 1500);
    rows.sync(lines);
    const kept = box.children[1000];
    lines.push(...entries(1500, 1500));
    rows.sync(lines);
    expect(box.children.length).toBe(2000);
    expect(texts(box)[0]).toBe('line 1000');
    expect(texts(box)[1999]).toBe('line 2999');
    expect(box.children[0]).toBe(kept);
    // A batch bigger than the window replaces every row.
    lines.push(...entries(3000, 2500));
    rows.sync(lines);
    expect(box.children.length).toBe(2000);
    expect(texts(box)[0]).toBe('line 3500');
  });

  it('follows a list trimmed at its front, and rebuilds for a new list', () => {
    const box = document.createElement('div');
    const rows = new ConsoleRows(box);
    const lines = entries(0, 2000);
    rows.sync(lines);
    const row = box.children[10];
    lines.push(...entries(2000, 3));
    lines.splice(0, 3);
    rows.sync(lines);
    expect(texts(box)[0]).toBe('line 3');
    expect(texts(box)[1999]).toBe('line 2002');
    expect(box.children[7]).toBe(row);

    rows.sync(entries(0, 2));
    expect(texts(box)).toEqual(['line 0', 'line 1']);
    rows.sync([]);
    expect(box.children.length).toBe(0);
  });
});
