// What a modal dialog does with the keyboard and the pointer: it takes the
// focus when it opens, keeps Tab inside its box, makes everything behind it
// inert, gives the focus back to the control that opened it, and keeps the
// rest of a double click that closed it from landing on what lay behind.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The controls inside `box` that Tab reaches, in order. */
export function tabStops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && el.getClientRects().length > 0,
  );
}

/** Moves the focus into `box`: to a control marked `data-autofocus`, else its first stop, else the box. */
export function focusInto(box: HTMLElement): void {
  const marked = box.querySelector<HTMLElement>('[data-autofocus]');
  const target = marked && tabStops(box).includes(marked) ? marked : (tabStops(box)[0] ?? box);
  target.focus({ preventScroll: true });
}

/**
 * Keeps Tab and Shift+Tab inside `box`, wrapping at either end; a focus that
 * has got outside comes back to the first stop. True when it moved the focus.
 */
export function trapTab(box: HTMLElement, event: KeyboardEvent): boolean {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return false;
  const stops = tabStops(box);
  const active = document.activeElement;
  const inside = active instanceof HTMLElement && box.contains(active);
  let target: HTMLElement | undefined;
  if (stops.length === 0) target = box;
  else if (!inside) target = event.shiftKey ? stops[stops.length - 1] : stops[0];
  else if (event.shiftKey && (active === stops[0] || active === box)) target = stops[stops.length - 1];
  else if (!event.shiftKey && active === stops[stops.length - 1]) target = stops[0];
  if (target === undefined) return false;
  event.preventDefault();
  target.focus();
  return true;
}

/**
 * Makes every element beside the path from `layer` up to the body inert,
 * except those matching `keep` (the toasts, which only tell); gives a
 * function that undoes exactly that.
 */
export function inertOutside(layer: HTMLElement, keep = '.toasts'): () => void {
  const made: HTMLElement[] = [];
  for (let node: HTMLElement | null = layer; node && node !== document.body; node = node.parentElement) {
    const parent: HTMLElement | null = node.parentElement;
    if (!parent) break;
    for (const sibling of Array.from(parent.children)) {
      if (sibling === node || !(sibling instanceof HTMLElement)) continue;
      if (sibling.inert || sibling.matches(keep) || sibling.tagName === 'SCRIPT') continue;
      sibling.inert = true;
      made.push(sibling);
    }
  }
  return () => {
    for (const el of made) el.inert = false;
  };
}

/** How long after a dialog closed the second click of a double click may come. */
const kDoubleClickTailMs = 600;

// The end of the tail still running, if any.
let endTail: (() => void) | null = null;

/**
 * After a dialog closed on a click: the presses and clicks that continue that
 * click as a double (their `detail` above 1) are swallowed, so they never reach
 * what lay behind the dialog. The first fresh press, or the time, ends it; so
 * does the next dialog's close, which starts a tail of its own.
 */
export function swallowDoubleClickTail(): void {
  endDoubleClickTail();
  const types = ['mousedown', 'mouseup', 'click', 'dblclick'] as const;
  const stop = (event: Event): void => {
    if (event.type === 'dblclick' || (event as MouseEvent).detail > 1) {
      event.preventDefault();
      event.stopImmediatePropagation();
    } else if (event.type === 'mousedown') {
      end();
    }
  };
  const end = (): void => {
    clearTimeout(timer);
    for (const type of types) window.removeEventListener(type, stop, true);
    if (endTail === end) endTail = null;
  };
  for (const type of types) window.addEventListener(type, stop, true);
  const timer = setTimeout(end, kDoubleClickTailMs);
  endTail = end;
}

/** Ends the running tail now (a page torn down, a test ending). */
export function endDoubleClickTail(): void {
  endTail?.();
}
