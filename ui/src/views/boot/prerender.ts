// The boot view's first state as markup, drawn at build time into the page
// (vite.config.ts): the boot window paints it as soon as the page and its
// stylesheet have been parsed, and the entry script puts its own view in its
// place in one task (root.ts).

import { render } from 'svelte/server';
import BootView from './BootView.svelte';

/** The boot view's markup before any reply has come. */
export function bootMarkup(): string {
  return render(BootView).body;
}
