// One part of the store that several requests may write: each request takes
// a turn, and only the newest turn's reply may still write, so a late reply
// to an older request never undoes a newer one (or what the player did since).
export class Turns {
  private last = 0;

  /** A new turn, which overtakes every older one; the function tells whether it is still the newest. */
  take(): () => boolean {
    const mine = ++this.last;
    return () => mine === this.last;
  }
}
