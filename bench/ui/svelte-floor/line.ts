// Svelte's runtime mounting a component of one line of text.
import { mount } from 'svelte';
import Line from './Line.svelte';

mount(Line, { target: document.getElementById('app')! });
