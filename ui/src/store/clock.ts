// The page's two clocks: the wall clock (time stamps, the time of day, dates)
// and a monotonic clock (speeds and remaining times). Tests put their own in.

export interface Clocks {
  /** Milliseconds since the Unix epoch. */
  wall: () => number;
  /** Milliseconds from an arbitrary origin; never goes back. */
  mono: () => number;
}

const system: Clocks = {
  wall: () => Date.now(),
  mono: () => performance.now(),
};

let current: Clocks = { ...system };

export function wallNow(): number {
  return current.wall();
}

export function monoNow(): number {
  return current.mono();
}

/** Replaces one or both clocks until `resetClocks`. */
export function setClocks(clocks: Partial<Clocks>): void {
  current = { ...current, ...clocks };
}

export function resetClocks(): void {
  current = { ...system };
}
