// The drawn rows of a console: the last lines of the list, one element per
// entry. A new batch only adds the rows for its entries and drops as many
// from the top; rows already shown are never built again. The list only
// grows at its end and loses entries at its front, so the newest drawn entry
// tells how far the drawn rows reach.

import type { ConsoleEntry } from '../../store/app.svelte';
import { consoleLineClass, splitAnsi } from './console';
import { DRAWN_LINES } from './progress';

export function consoleRow(entry: ConsoleEntry): HTMLDivElement {
  const row = document.createElement('div');
  const cls = consoleLineClass(entry);
  row.className = cls === '' ? 'console-line' : `console-line ${cls}`;
  const spans = splitAnsi(entry.t);
  // A line without colours is one span: its text goes straight into the row.
  if (spans.length === 1 && spans[0].cls === '') {
    row.textContent = spans[0].text;
    return row;
  }
  for (const span of spans) {
    const el = document.createElement('span');
    if (span.cls !== '') el.className = span.cls;
    el.textContent = span.text;
    row.append(el);
  }
  return row;
}

export class ConsoleRows {
  private drawn: ConsoleEntry[] = [];

  constructor(readonly container: HTMLElement) {}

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
      this.container.replaceChildren();
      this.drawn = [];
    } else {
      // Rows of entries that left the drawn window go from the top.
      const keep = at - from + 1;
      const drop = this.drawn.length - Math.min(keep, this.drawn.length);
      for (let i = 0; i < drop; i++) this.container.firstElementChild?.remove();
      this.drawn.splice(0, drop);
    }
    const start = from + this.drawn.length;
    if (start >= lines.length) return;
    const fragment = document.createDocumentFragment();
    for (let i = start; i < lines.length; i++) {
      const entry = lines[i];
      fragment.append(consoleRow(entry));
      this.drawn.push(entry);
    }
    this.container.append(fragment);
  }
}
