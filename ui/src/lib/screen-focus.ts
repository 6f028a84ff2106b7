// Where focus goes when what the player pressed has gone: a new screen (a
// route change, the sign-in screen coming or going) or a control replaced by
// another (a run's button). Without this the focus falls to the page's body
// and a keyboard player starts over from the window's first control.
//
// A screen marks its first field or main action with `data-autofocus`; a
// screen without one gives its first control.

const FOCUSABLE = 'input:not([disabled]), button:not([disabled]), select:not([disabled]), [tabindex="0"]';

/** Whether focus is lost: on the body, nowhere, or on an element no longer in the page. */
export function focusLost(): boolean {
  const el = document.activeElement;
  return el === null || el === document.body || el === document.documentElement || !el.isConnected;
}

/** The element focus goes to in `root`: its marked field or action, else its first control. */
export function mainControl(root: ParentNode): HTMLElement | null {
  const marked = root.querySelector<HTMLElement>('[data-autofocus]:not([disabled])');
  if (marked !== null) return marked;
  const screen = root.querySelector('.screen, .auth-screen') ?? root;
  return screen.querySelector<HTMLElement>(FOCUSABLE);
}

/** Gives focus to the main control of `root` when focus is lost (or always, with `force`). No open dialog is passed over. */
export function focusMain(root: ParentNode | null, force = false): void {
  if (root === null || (!force && !focusLost())) return;
  if (document.querySelector('[role="dialog"]') !== null) return;
  mainControl(root)?.focus({ preventScroll: true });
}
