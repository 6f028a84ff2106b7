// What a copy of a selection in the console takes: the whole text of every
// row the selection reaches. A row draws only the head of a very long line
// (the cut is for display), so a row selected up to its drawn end gives its
// line to the end; the first and last rows give the part from or up to where
// the selection starts or ends. The notice above the rows is never part of it.

import { stripAnsi } from './console';
import type { RowBlock } from './console-rows';
import { DRAWN_CHARS } from './progress';

/** The number of characters of `row`'s text before the point `node`/`offset`. */
function textBefore(row: Element, node: Node, offset: number): number {
  const r = document.createRange();
  r.selectNodeContents(row);
  r.setEnd(node, offset);
  return r.toString().length;
}

/**
 * The text a copy of `sel` takes from the rows of `blocks`, in order; a gap
 * the selection reaches (rows out of view, which it passes over whole) gives
 * all its lines. Null when the selection reaches no row.
 */
export function selectedText(sel: Selection, blocks: readonly RowBlock[]): string | null {
  if (sel.rangeCount === 0 || sel.isCollapsed) return null;
  const range = sel.getRangeAt(0);
  const out: string[] = [];
  for (const block of blocks) {
    if (!range.intersectsNode(block.el)) continue;
    if (!block.drawn) {
      for (const entry of block.entries) out.push(stripAnsi(entry));
      continue;
    }
    const rows = block.el.children;
    for (let i = 0; i < rows.length; i++) {
      const row = rows[i];
      const entry = block.entries[i];
      if (entry === undefined || !range.intersectsNode(row)) continue;
      const whole = stripAnsi(entry);
      const drawn = row.textContent ?? '';
      const start = row.contains(range.startContainer) ? textBefore(row, range.startContainer, range.startOffset) : 0;
      let end = row.contains(range.endContainer) ? textBefore(row, range.endContainer, range.endOffset) : drawn.length;
      // Reaching into the cut (its "…" or the end of the drawn head) takes the line to its end.
      if (entry.t.length > DRAWN_CHARS && end >= drawn.length - 1) end = whole.length;
      if (start >= end && !(start === 0 && end === 0 && drawn.length === 0)) continue;
      out.push(whole.slice(start, end));
    }
  }
  return out.length === 0 ? null : out.join('\n');
}

/** Selects every drawn row of `box` (and nothing above or below them). */
export function selectRows(box: Element): boolean {
  const first = box.querySelector('.console-line');
  const rows = box.querySelectorAll('.console-line');
  const last = rows[rows.length - 1];
  const sel = window.getSelection();
  if (first === null || last === undefined || sel === null) return false;
  const r = document.createRange();
  r.setStartBefore(first);
  r.setEndAfter(last);
  sel.removeAllRanges();
  sel.addRange(r);
  return true;
}
