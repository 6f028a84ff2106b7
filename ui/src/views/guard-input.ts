// Makes the page behave like a native window rather than a browser tab: no
// context menu outside text fields, no reload, zoom, find, print, view-source
// or history keys, no Ctrl+wheel zoom, no file drops, no dragging images or
// links out. Only the default actions are suppressed: every event still
// reaches the page's own handlers.

const EDITABLE = 'input, textarea, [contenteditable="true"]';

const MOD_SHIFT_KEYS = new Set(['I', 'J', 'C', 'i', 'j', 'c']);
const MOD_KEYS = new Set(['r', 'R', 'p', 'P', 'u', 'U', 's', 'S', 'f', 'F', 'g', 'G', '+', '-', '=', '0']);
const PLAIN_KEYS = new Set(['F12', 'F5', 'F3', 'F7', 'BrowserBack', 'BrowserForward']);
const ALT_KEYS = new Set(['ArrowLeft', 'ArrowRight']);

/** Whether the key press is one whose browser action the page suppresses. */
export function blockedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>): boolean {
  const mod = e.ctrlKey || e.metaKey;
  if (PLAIN_KEYS.has(e.key)) return true;
  if (mod && e.shiftKey && MOD_SHIFT_KEYS.has(e.key)) return true;
  if (mod && MOD_KEYS.has(e.key)) return true;
  return e.altKey && ALT_KEYS.has(e.key);
}

function inEditable(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(EDITABLE) !== null;
}

let installed = false;

export function guardInput(): void {
  if (installed) return;
  installed = true;
  document.addEventListener('contextmenu', (e) => {
    if (!inEditable(e.target)) e.preventDefault();
  });
  document.addEventListener('keydown', (e) => {
    if (blockedKey(e)) e.preventDefault();
  });
  document.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { passive: false },
  );
  document.addEventListener('dragover', (e) => e.preventDefault());
  document.addEventListener('drop', (e) => e.preventDefault());
  document.addEventListener('dragstart', (e) => {
    const t = e.target;
    if (t instanceof Element && (t.tagName === 'IMG' || t.tagName === 'A')) e.preventDefault();
  });
}
