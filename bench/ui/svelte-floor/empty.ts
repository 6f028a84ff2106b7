// Svelte's runtime mounting an empty component; the one line is added by hand after the mount, so the
// first paint waits for the runtime's evaluation and the mount and draws what the one-line page draws.
import { mount } from 'svelte';
import Empty from './Empty.svelte';

const target = document.getElementById('app')!;
mount(Empty, { target });
target.append(Object.assign(document.createElement('p'), { textContent: 'Orvalis' }));
