// The page root: picks the window's view once, at load, by the label of the
// hosting window, installs the input guard and mounts the view.

import { mount, type Component } from 'svelte';
import { shellPresent, windowLabel } from '../ipc';
import BootView from './boot/BootView.svelte';
import MainView from './main/MainView.svelte';
import UpdaterView from './updater/UpdaterView.svelte';
import { guardInput } from './guard-input';

export function viewFor(label: string): Component {
  if (label === 'boot') return BootView;
  if (label === 'updater') return UpdaterView;
  return MainView;
}

export function startPage(target: HTMLElement): void {
  const label = shellPresent() ? windowLabel() : 'main';
  const view = viewFor(label);
  guardInput();
  mount(view, { target });
}
