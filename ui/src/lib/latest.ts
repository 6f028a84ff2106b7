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

/**
 * One value the native side stores, set again and again (a slider): one write
 * at a time, and while one is on its way only the newest value waits for its
 * turn, so the native side ends with the value the player chose last
 * whatever order its replies would have come in. `write` gives what
 * `send` rejected with, only for the newest value.
 */
export class SerialWrites<K, V> {
  private readonly busy = new Map<K, V | typeof SerialWrites.none>();
  private static readonly none: unique symbol = Symbol('none');

  constructor(private readonly send: (key: K, value: V) => Promise<unknown>) {}

  async write(key: K, value: V, onError: (error: unknown) => void): Promise<void> {
    if (this.busy.has(key)) {
      this.busy.set(key, value);
      return;
    }
    let next: V | typeof SerialWrites.none = value;
    while (next !== SerialWrites.none) {
      const sending: V = next;
      this.busy.set(key, SerialWrites.none);
      try {
        await this.send(key, sending);
      } catch (error) {
        if (this.busy.get(key) === SerialWrites.none) onError(error);
      }
      next = this.busy.get(key) as V | typeof SerialWrites.none;
    }
    this.busy.delete(key);
  }
}
