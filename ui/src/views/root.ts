// The page root: picks the window's view once, at load, by the label of the
// hosting window, installs the input guard and mounts the view.
//
// Every window loads the same page, so the views are loaded on demand: the
// boot view is part of the entry script (the first window of every start, so
// it must paint without a second fetch), while the updater and the main
// window (its screens, store actions and the skin viewer behind them) are
// chunks of their own that only their windows fetch and evaluate.

import { mount, type Component } from 'svelte';
import { shellPresent, windowLabel } from '../ipc';
import BootView from './boot/BootView.svelte';
import { trackShown } from '../lib/page-shown';
import { guardInput } from './guard-input';

export async function viewFor(label: string): Promise<Component> {
  if (label === 'boot') return BootView;
  if (label === 'updater') return (await import('./updater/UpdaterView.svelte')).default;
  return (await import('./main/MainView.svelte')).default;
}

/** Resolves once the view is mounted. */
export async function startPage(target: HTMLElement): Promise<void> {
  const label = shellPresent() ? windowLabel() : 'main';
  guardInput();
  trackShown();
  const view = await viewFor(label);
  mount(view, { target });
}
