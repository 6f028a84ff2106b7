// The drawn rows of a console: the last lines of the list, one element per
// entry. A new batch only adds the rows for its entries and drops as many
// from the top; rows already shown are never built again. The list only
// grows at its end and loses entries at its front, so the newest drawn entry
// tells how far the drawn rows reach.
//
// Rows sit in blocks of `BLOCK_ROWS`: a block out of view is skipped whole by
// the engine (`content-visibility: auto`), so a batch of new rows costs style,
// layout and paint only for the blocks on screen.

import type { ConsoleEntry } from '../../store/app.svelte';
import { consoleLineClass, splitAnsi } from './console';
import { DRAWN_CHARS, DRAWN_LINES } from './progress';

export const BLOCK_ROWS = 25;

export function consoleRow(entry: ConsoleEntry): HTMLDivElement {
  const row = document.createElement('div');
  fillRow(row, entry);
  return row;
}

/** The part of a line a row draws: all of it, or its first `DRAWN_CHARS` characters and "…". */
export function drawnText(text: string): string {
  if (typeof text !== 'string' || text.length <= DRAWN_CHARS) return text;
  let end = DRAWN_CHARS;
  // Never half a character: a surrogate pair stays whole or goes.
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end--;
  return `${text.slice(0, end)}…`;
}

/** Makes `row`, new or drawn before for another entry, show `entry`. */
function fillRow(row: HTMLElement, entry: ConsoleEntry): void {
  const cls = consoleLineClass(entry);
  const className = cls === '' ? 'console-line' : `console-line ${cls}`;
  if (row.className !== className) row.className = className;
  const spans = splitAnsi(drawnText(entry.t));
  // A line without colours is one span: its text goes straight into the row,
  // into the text node already there when there is one.
  if (spans.length === 1 && spans[0].cls === '') {
    const only = row.firstChild;
    if (only !== null && only === row.lastChild && only.nodeType === Node.TEXT_NODE)
      (only as Text).data = spans[0].text;
    else row.textContent = spans[0].text;
    return;
  }
  const parts = document.createDocumentFragment();
  for (const span of spans) {
    const el = document.createElement('span');
    if (span.cls !== '') el.className = span.cls;
    el.textContent = span.text;
    parts.append(el);
  }
  row.replaceChildren(parts);
}

function newBlock(): HTMLDivElement {
  const block = document.createElement('div');
  block.className = 'console-block';
  return block;
}

export class ConsoleRows {
  private drawn: ConsoleEntry[] = [];

  constructor(readonly container: HTMLElement) {}

  /** The entries the rows show, in the rows' order. */
  get entries(): readonly ConsoleEntry[] {
    return this.drawn;
  }

  /** Brings the rows in line with the last `DRAWN_LINES` entries of `lines`. */
  sync(lines: readonly ConsoleEntry[]): void {
    const from = Math.max(0, lines.length - DRAWN_LINES);
    const last = this.drawn.length > 0 ? this.drawn[this.drawn.length - 1] : undefined;
    // Where the newest drawn entry sits now, looked for among the entries
    // that may hold it.
    let at = -1;
    if (last !== undefined) {
      for (let i = lines.length - 1; i >= from; i--) {
        if (lines[i] === last) {
          at = i;
          break;
        }
      }
    }
    if (at === -1) {
      // Nothing drawn is kept: a batch as long as the drawn window, or
      // another list. The rows already on the page are drawn over in place,
      // which creates no elements and leaves the blocks out of view as they
      // were (neither laid out nor styled until they come into view).
      if (this.redraw(lines, from)) return;
      this.dropFirst(this.drawn.length);
    } else {
      // Rows of entries that left the drawn window go from the top.
      const keep = at - from + 1;
      this.dropFirst(this.drawn.length - Math.min(keep, this.drawn.length));
    }
    const start = from + this.drawn.length;
    if (start >= lines.length) return;
    let i = start;
    // The last block is filled up first, then new blocks follow, all added
    // to the page at once.
    const tail = this.container.lastElementChild;
    if (tail !== null && tail.childElementCount < BLOCK_ROWS) {
      const rows = document.createDocumentFragment();
      for (let n = tail.childElementCount; n < BLOCK_ROWS && i < lines.length; n++, i++) {
        rows.append(consoleRow(lines[i]));
        this.drawn.push(lines[i]);
      }
      tail.append(rows);
    }
    if (i >= lines.length) return;
    const blocks = document.createDocumentFragment();
    while (i < lines.length) {
      const block = newBlock();
      for (let n = 0; n < BLOCK_ROWS && i < lines.length; n++, i++) {
        block.append(consoleRow(lines[i]));
        this.drawn.push(lines[i]);
      }
      blocks.append(block);
    }
    this.container.append(blocks);
  }

  // Draws entries `from`… of `lines` over the rows there are, when there are
  // as many rows as entries or fewer; the rest are added as new rows.
  private redraw(lines: readonly ConsoleEntry[], from: number): boolean {
    const want = lines.length - from;
    const have = this.drawn.length;
    if (have === 0 || have > want) return false;
    let i = from;
    for (const block of this.container.children) {
      for (const row of block.children) fillRow(row as HTMLElement, lines[i++]);
    }
    this.drawn = lines.slice(from, i);
    if (i < lines.length) this.sync(lines);
    return true;
  }

  // Removes the first `n` rows: whole blocks, then the head of the next one.
  private dropFirst(n: number): void {
    if (n <= 0) return;
    if (n >= this.drawn.length) {
      this.container.replaceChildren();
      this.drawn = [];
      return;
    }
    this.drawn.splice(0, n);
    let left = n;
    while (left > 0) {
      const block = this.container.firstElementChild;
      if (block === null) return;
      const size = block.childElementCount;
      if (size <= left) {
        block.remove();
        left -= size;
        continue;
      }
      const range = document.createRange();
      range.setStartBefore(block.children[0]);
      range.setEndAfter(block.children[left - 1]);
      range.deleteContents();
      left = 0;
    }
  }
}
