import { describe, expect, it } from 'vitest';
import type { ConsoleEntry } from '../../src/store/app.svelte';
import { BLOCK_ROWS, ConsoleRows, consoleRow } from '../../src/views/launch/console-rows';

function entries(from: number, n: number): ConsoleEntry[] {
  return Array.from({ length: n }, (_, i) => ({ t: `line ${from + i}`, src: 'out' as const }));
}

// The rows in order, across the blocks that hold them.
function rowsOf(box: HTMLElement): Element[] {
  return [...box.querySelectorAll('.console-line')];
}

function texts(box: HTMLElement): string[] {
  return rowsOf(box).map((c) => c.textContent ?? '');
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

  it.each([
    ['a megabyte', 'x'.repeat(1_000_000), 'x'.repeat(4000) + '…'],
    ['just over the cut, ending in a pair', 'y'.repeat(3999) + '\u{1F600}' + 'z', 'y'.repeat(3999) + '…'],
    ['exactly the cut', 'w'.repeat(4000), 'w'.repeat(4000)],
    ['a coloured megabyte', '\u001b[31m' + 'r'.repeat(1_000_000), 'r'.repeat(4000 - 5) + '…'],
  ])('a row draws a long line (%s) cut, the entry keeps it whole', (_, t, shown) => {
    const entry: ConsoleEntry = { t, src: 'out' };
    const row = consoleRow(entry);
    expect(row.textContent).toBe(shown);
    expect(entry.t).toBe(t);
  });

  it('appending adds rows for the new entries only and keeps the shown ones', () => {
    const box = document.createElement('div');
    const rows = new ConsoleRows(box);
    const lines = entries(0, 10);
    rows.sync(lines);
    const first = rowsOf(box);
    lines.push(...entries(10, 5));
    rows.sync(lines);
    expect(rowsOf(box).length).toBe(15);
    expect(rowsOf(box).slice(0, 10)).toEqual(first);
    rows.sync(lines);
    expect(rowsOf(box).length).toBe(15);
  });

  it('draws at most the last 2000 entries, dropping rows from the top as batches come', () => {
    const box = document.createElement('div');
    const rows = new ConsoleRows(box);
    const lines = entries(0, 1500);
    rows.sync(lines);
    const kept = rowsOf(box)[1000];
    lines.push(...entries(1500, 1500));
    rows.sync(lines);
    expect(rowsOf(box).length).toBe(2000);
    expect(texts(box)[0]).toBe('line 1000');
    expect(texts(box)[1999]).toBe('line 2999');
    expect(rowsOf(box)[0]).toBe(kept);
    // A batch bigger than the window replaces every row.
    lines.push(...entries(3000, 2500));
    rows.sync(lines);
    expect(rowsOf(box).length).toBe(2000);
    expect(texts(box)[0]).toBe('line 3500');
  }, 30_000); // thousands of rows in happy-dom: several seconds on a loaded machine

  it('follows a list trimmed at its front, and rebuilds for a new list', () => {
    const box = document.createElement('div');
    const rows = new ConsoleRows(box);
    const lines = entries(0, 2000);
    rows.sync(lines);
    const row = rowsOf(box)[10];
    lines.push(...entries(2000, 3));
    lines.splice(0, 3);
    rows.sync(lines);
    expect(texts(box)[0]).toBe('line 3');
    expect(texts(box)[1999]).toBe('line 2002');
    expect(rowsOf(box)[7]).toBe(row);

    rows.sync(entries(0, 2));
    expect(texts(box)).toEqual(['line 0', 'line 1']);
    rows.sync([]);
    expect(rowsOf(box).length).toBe(0);
  });
});

describe('console row blocks', () => {
  function blockSizes(box: HTMLElement): number[] {
    return [...box.children].map((b) => {
      expect(b.className).toBe('console-block');
      return b.childElementCount;
    });
  }

  it('fills the last block before opening a new one and trims the first block from its head', () => {
    const box = document.createElement('div');
    const rows = new ConsoleRows(box);
    const lines = entries(0, BLOCK_ROWS + 5);
    rows.sync(lines);
    expect(blockSizes(box)).toEqual([BLOCK_ROWS, 5]);
    const tail = box.children[1];
    lines.push(...entries(BLOCK_ROWS + 5, BLOCK_ROWS));
    rows.sync(lines);
    expect(box.children[1]).toBe(tail);
    expect(blockSizes(box)).toEqual([BLOCK_ROWS, BLOCK_ROWS, 5]);

    // Filled to the window, then pushed past it by a few and by more than a block.
    lines.push(...entries(lines.length, 2000 - lines.length));
    rows.sync(lines);
    expect(blockSizes(box)).toEqual(Array(2000 / BLOCK_ROWS).fill(BLOCK_ROWS));
    lines.push(...entries(2000, 3));
    rows.sync(lines);
    expect(blockSizes(box)).toEqual([BLOCK_ROWS - 3, ...Array(2000 / BLOCK_ROWS - 1).fill(BLOCK_ROWS), 3]);
    lines.push(...entries(2003, BLOCK_ROWS + 1));
    rows.sync(lines);
    const sizes = blockSizes(box);
    expect(sizes.reduce((a, b) => a + b, 0)).toBe(2000);
    expect(sizes.every((n) => n > 0 && n <= BLOCK_ROWS)).toBe(true);
    expect(texts(box)[0]).toBe(`line ${lines.length - 2000}`);
    expect(texts(box)[1999]).toBe(`line ${lines.length - 1}`);
  }, 30_000); // 2000 rows through happy-dom, as above
});
