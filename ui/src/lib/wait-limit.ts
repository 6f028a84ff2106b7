// A button that shows its request under way ("Обновляем…", "Обновить пинги")
// comes back even when the native side never answers: the view waits for the
// reply at most this long. A reply that comes later is still taken (the
// stores check it against the newest request).
export const kLongestWaitMs = 15_000;

/** Resolves when `reply` settles (either way) or after `ms`, whichever comes first. */
export function settledWithin(reply: Promise<unknown>, ms = kLongestWaitMs): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => (timer = setTimeout(resolve, ms)));
  const settled = reply.then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([settled, late]).finally(() => clearTimeout(timer));
}
