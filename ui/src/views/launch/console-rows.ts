// The drawn rows of a console: the last lines of the list, one element per
// entry. A new batch only adds the rows for its entries and drops as many
// from the top; rows already shown are never built again. The list only
// grows at its end and loses entries at its front, so the newest drawn entry
// tells how far the drawn rows reach.
//
// Rows sit in blocks of `BLOCK_ROWS`. Given the body that shows them, only
// the blocks near its view hold rows (the view and `OVERSCAN_PX` on each
// side, the first and the last block, and those the selection starts or ends
// in); every other block is a gap as tall as its rows: measured when they
// were last drawn, else estimated from the lines' lengths. So a batch costs
// the rows in view, whatever the number of lines the console keeps.

import type { ConsoleEntry } from '../../store/app.svelte';
import { consoleLineClass, splitAnsi, stripAnsi } from './console';
import { DRAWN_CHARS, DRAWN_LINES } from './progress';

export const BLOCK_ROWS = 25;
/** How far beyond the body's view, above and below, blocks hold their rows. */
export const OVERSCAN_PX = 240;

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

/** A block of rows: drawn (one row element per entry) or a gap standing in for them. */
export interface RowBlock {
  readonly el: HTMLDivElement;
  readonly entries: readonly ConsoleEntry[];
  readonly drawn: boolean;
}

interface Block extends RowBlock {
  entries: ConsoleEntry[];
  drawn: boolean;
  /** A gap's height as its rows last measured, null once its entries changed. */
  measured: number | null;
}

/** The characters of a line its row lays out (its drawn head without colour sequences). */
function drawnLength(entry: ConsoleEntry): number {
  const t: unknown = entry?.t;
  const s = typeof t === 'string' ? t : String(t);
  const n = Math.min(s.length, DRAWN_CHARS + 1);
  return s.includes('\u001b[') ? Math.min(stripAnsi(s).length, DRAWN_CHARS + 1) : n;
}

export class ConsoleRows {
  private blocks: Block[] = [];
  private count = 0;
  /** The height of one laid out line of a row, learnt from drawn rows. */
  private unit = 0;
  /** How many characters one line of a row holds; 0 while unknown. */
  private perLine = 0;
  private width = -1;
  /** The fraction of a pixel above the rows that keeps them where they were (see `holdBy`). */
  private pad = 0;

  /** `view`, when given, is the body that shows the rows: blocks out of its view are gaps. */
  constructor(
    readonly container: HTMLElement,
    private readonly view: HTMLElement | null = null,
  ) {}

  /** The blocks in order, drawn or not. */
  get rowBlocks(): readonly RowBlock[] {
    return this.blocks;
  }

  /** Brings the rows in line with the last `DRAWN_LINES` entries of `lines`. */
  sync(lines: readonly ConsoleEntry[]): void {
    const from = Math.max(0, lines.length - DRAWN_LINES);
    const tail = this.blocks.at(-1);
    const last = tail?.entries.at(-1);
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
      // another list. The blocks there are are given the new entries in
      // place, which creates no elements: drawn rows are drawn over, gaps
      // take the height of their new rows.
      if (this.refill(lines, from)) return;
      this.dropFirst(this.count);
    } else {
      // Rows of entries that left the drawn window go from the top.
      const keep = at - from + 1;
      this.dropFirst(this.count - Math.min(keep, this.count));
    }
    this.append(lines, from + this.count);
  }

  private append(lines: readonly ConsoleEntry[], start: number): void {
    let i = start;
    if (i >= lines.length) return;
    // The last block is filled up first, then new blocks follow, all added
    // to the page at once.
    const tail = this.blocks.at(-1);
    if (tail !== undefined && tail.entries.length < BLOCK_ROWS) {
      const rows = document.createDocumentFragment();
      for (let n = tail.entries.length; n < BLOCK_ROWS && i < lines.length; n++, i++) {
        if (tail.drawn) rows.append(consoleRow(lines[i]));
        tail.entries.push(lines[i]);
        this.count++;
      }
      if (tail.drawn) tail.el.append(rows);
      else this.toGap(tail, null);
    }
    if (i >= lines.length) return;
    const blocks = document.createDocumentFragment();
    while (i < lines.length) {
      const block: Block = {
        el: document.createElement('div'),
        entries: [],
        drawn: this.view === null,
        measured: null,
      };
      block.el.className = 'console-block';
      for (let n = 0; n < BLOCK_ROWS && i < lines.length; n++, i++) {
        if (block.drawn) block.el.append(consoleRow(lines[i]));
        block.entries.push(lines[i]);
      }
      this.count += block.entries.length;
      if (!block.drawn) this.toGap(block, null);
      this.blocks.push(block);
      blocks.append(block.el);
    }
    this.container.append(blocks);
  }

  // Gives entries `from`… of `lines` to the blocks there are, when they hold
  // as many entries as that or fewer; the rest are added as new rows.
  private refill(lines: readonly ConsoleEntry[], from: number): boolean {
    const want = lines.length - from;
    if (this.count === 0 || this.count > want) return false;
    let i = from;
    for (const block of this.blocks) {
      const next = lines.slice(i, i + block.entries.length);
      block.entries = next;
      i += next.length;
      if (block.drawn) {
        let j = 0;
        for (const row of block.el.children) fillRow(row as HTMLElement, next[j++]);
      } else this.toGap(block, null);
    }
    this.append(lines, i);
    return true;
  }

  // Removes the first `n` rows: whole blocks, then the head of the next one.
  private dropFirst(n: number): void {
    if (n <= 0) return;
    if (n >= this.count) {
      this.container.replaceChildren();
      this.blocks = [];
      this.count = 0;
      return;
    }
    this.count -= n;
    let left = n;
    while (left > 0) {
      const block = this.blocks[0];
      if (block === undefined) return;
      const size = block.entries.length;
      if (size <= left) {
        block.el.remove();
        this.blocks.shift();
        left -= size;
        continue;
      }
      block.entries.splice(0, left);
      if (block.drawn) {
        const range = document.createRange();
        range.setStartBefore(block.el.children[0]);
        range.setEndAfter(block.el.children[left - 1]);
        range.deleteContents();
      } else this.toGap(block, null);
      left = 0;
    }
  }

  /**
   * Draws the blocks near the body's view and makes the others gaps; with
   * `following`, the body is kept at its end. The first block in view stays
   * where it is on the screen while blocks above it change height (an
   * estimate that was off), so the rows do not slide under the reader.
   */
  place(following: boolean): void {
    const body = this.view;
    if (body === null) return;
    this.measureLines();
    for (let pass = 0; pass < 4; pass++) {
      if (following) body.scrollTop = body.scrollHeight;
      const box = body.getBoundingClientRect();
      const top = box.top + body.clientTop;
      const bottom = top + body.clientHeight;
      const rects = this.blocks.map((b) => b.el.getBoundingClientRect());
      const anchorAt = following ? -1 : rects.findIndex((r) => r.bottom > top);
      const anchor = anchorAt === -1 ? null : { el: this.blocks[anchorAt].el, top: rects[anchorAt].top };
      const relearnt = this.learnUnit(rects);
      const held = this.heldBlocks();
      const last = this.blocks.length - 1;
      const want = rects.map(
        (r, i) =>
          i === 0 ||
          i === last ||
          (r.bottom >= top - OVERSCAN_PX && r.top <= bottom + OVERSCAN_PX) ||
          held.has(this.blocks[i].el),
      );
      if (!relearnt && want.every((w, i) => w === this.blocks[i].drawn)) return;
      this.blocks.forEach((block, i) => {
        if (want[i] && !block.drawn) this.draw(block);
        else if (!want[i] && block.drawn) this.toGap(block, rects[i].height);
      });
      if (anchor !== null) this.holdBy(anchor.el.getBoundingClientRect().top - anchor.top);
    }
  }

  /**
   * Moves the body by `moved` px, the distance something in view was moved
   * on the page, so that it is back where it was. The engine keeps the body's
   * offset in whole pixels and rows are fractions of a pixel tall, so the
   * fraction goes into a pad above the rows (less than a pixel): held again
   * and again, the rows do not creep.
   */
  holdBy(moved: number): void {
    const body = this.view;
    if (body === null || Math.abs(moved) < 0.001) return;
    const before = body.scrollTop;
    body.scrollTop = before + Math.ceil(moved - this.pad - 0.0005);
    const taken = body.scrollTop - before;
    this.pad = Math.min(1, Math.max(0, this.pad - moved + taken));
    if (this.pad < 0.0005) this.container.style.removeProperty('padding-top');
    else this.container.style.paddingTop = `${this.pad}px`;
  }

  private draw(block: Block): void {
    const rows = document.createDocumentFragment();
    for (const entry of block.entries) rows.append(consoleRow(entry));
    block.el.style.removeProperty('height');
    block.el.classList.remove('console-gap');
    delete block.el.dataset.rows;
    block.el.replaceChildren(rows);
    block.drawn = true;
    block.measured = null;
  }

  /** Makes `block` a gap: `measured` px tall, or as tall as its rows are estimated to be. */
  private toGap(block: Block, measured: number | null): void {
    if (block.drawn) block.el.replaceChildren();
    block.drawn = false;
    block.measured = measured;
    block.el.classList.add('console-gap');
    block.el.dataset.rows = String(block.entries.length);
    block.el.style.height = `${measured ?? this.estimate(block.entries)}px`;
  }

  private estimate(entries: readonly ConsoleEntry[]): number {
    const unit = this.unit > 0 ? this.unit : 20;
    let lines = 0;
    for (const entry of entries) {
      const n = drawnLength(entry);
      lines += this.perLine > 0 && n > this.perLine ? Math.ceil(n / this.perLine) : 1;
    }
    return lines * unit;
  }

  // The characters a row's line holds, measured again when the rows' width
  // changed (every gap's height is then estimated anew).
  private measureLines(): void {
    const width = this.container.clientWidth;
    if (width === this.width) return;
    this.width = width;
    const probe = document.createElement('span');
    probe.className = 'console-line';
    probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre;';
    probe.textContent = 'x'.repeat(100);
    this.container.append(probe);
    const char = probe.getBoundingClientRect().width / 100;
    probe.remove();
    this.perLine = char > 0 ? Math.max(1, Math.floor(width / char)) : 0;
    if (this.unit === 0) {
      const line = Number.parseFloat(getComputedStyle(this.container).lineHeight);
      if (Number.isFinite(line) && line > 0) this.unit = line;
    }
    for (const block of this.blocks) if (!block.drawn) this.toGap(block, null);
  }

  // A drawn block of one-line rows tells exactly how tall a line is laid
  // out; gaps not measured are estimated with it.
  private learnUnit(rects: readonly DOMRect[]): boolean {
    for (let i = 0; i < this.blocks.length; i++) {
      const block = this.blocks[i];
      const n = block.entries.length;
      if (!block.drawn || n === 0 || rects[i].height <= 0) continue;
      if (this.perLine > 0 && block.entries.some((e) => drawnLength(e) > this.perLine)) continue;
      const unit = rects[i].height / n;
      if (Math.abs(unit - this.unit) <= 0.001) return false;
      this.unit = unit;
      let changed = false;
      for (const gap of this.blocks) {
        if (gap.drawn || gap.measured !== null) continue;
        this.toGap(gap, null);
        changed = true;
      }
      return changed;
    }
    return false;
  }

  // The blocks a selection starts or ends in keep their rows, so a
  // selection carried out of view stays where it was made.
  private heldBlocks(): Set<Element> {
    const held = new Set<Element>();
    const sel = typeof window === 'undefined' ? null : window.getSelection();
    if (sel === null || sel.rangeCount === 0) return held;
    for (const node of [sel.anchorNode, sel.focusNode]) {
      let el: Node | null = node;
      while (el !== null && el.parentNode !== this.container) el = el.parentNode;
      if (el instanceof Element) held.add(el);
    }
    return held;
  }
}
