// Whether the page's window shows. A hidden or minimised window draws
// nothing, so while it does not show the page's animations are held (the
// class `page-hidden` on the root element pauses them all), and work that
// was done unseen can be done again when it shows. A window that the shell
// draws without a GPU carries the class `drawn-in-software` on the root
// element, where the tags move in a few steps a second.

import { windowDrawnInSoftware } from '../ipc';

const kHiddenClass = 'page-hidden';
const kSoftwareClass = 'drawn-in-software';

export function pageHidden(): boolean {
  return typeof document !== 'undefined' && document.visibilityState === 'hidden';
}

/** Keeps the root element's `page-hidden` class in step with the window, and marks a window drawn without a GPU; once per page. */
export function trackShown(): void {
  document.documentElement.classList.toggle(kSoftwareClass, windowDrawnInSoftware());
  const mark = (): void => {
    document.documentElement.classList.toggle(kHiddenClass, pageHidden());
  };
  mark();
  document.addEventListener('visibilitychange', mark);
}

/** Calls `handler` each time the window turns from hidden to shown; gives the function that stops it. */
export function onShown(handler: () => void): () => void {
  let hidden = pageHidden();
  const listener = (): void => {
    const now = pageHidden();
    if (hidden && !now) handler();
    hidden = now;
  };
  document.addEventListener('visibilitychange', listener);
  return () => document.removeEventListener('visibilitychange', listener);
}
