// The console body's wheel. The engine keeps a scroll box's offset in whole
// pixels, so a touchpad's fine steps (a fraction of a pixel each) would move
// nothing one way and a whole pixel the other if each were rounded on its
// own. The exact place is kept here, with its fraction, and the body is put at
// the nearest pixel to it; a step is the body's own (consumed) unless the
// body already stands at its end that way, where it goes on to the screen.

export interface ScrollBox {
  scrollTop: number;
  readonly scrollHeight: number;
  readonly clientHeight: number;
}

export class FineScroll {
  /** The exact place, fraction kept. */
  private exact = 0;
  /** The offset last written; any other offset found means something else moved the body. */
  private written = Number.NaN;

  /** Moves `box` by `dy` px; true when the step was the body's (so the event is consumed). */
  by(box: ScrollBox, dy: number): boolean {
    if (dy === 0 || !Number.isFinite(dy)) return false;
    const max = Math.max(0, box.scrollHeight - box.clientHeight);
    const now = box.scrollTop;
    if (now !== this.written) this.exact = now;
    if ((dy < 0 && now <= 0) || (dy > 0 && now >= max - 0.5)) {
      this.exact = now;
      return false;
    }
    this.exact = Math.min(max, Math.max(0, this.exact + dy));
    box.scrollTop = Math.round(this.exact);
    this.written = box.scrollTop;
    return true;
  }
}
