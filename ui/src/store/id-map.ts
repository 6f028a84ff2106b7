// A map from ids that come from outside (client ids, account uuids) that reads
// like a plain object: `map[id]`, `Object.hasOwn`, `Object.values`. A plain
// object would answer for ids such as "constructor", "toString" or
// "hasOwnProperty" from its prototype and take "__proto__" as its prototype,
// so an id that happens to name an object member would share or lose its
// entry. Here every id is just a key of a `SvelteMap`, whose reads subscribe
// a view to that one key.
//
// Entries are kept as given: an entry whose fields views follow must be made
// observable before it is put in.

import { SvelteMap } from 'svelte/reactivity';

export function idMap<T>(entries: Record<string, T> = {}): Record<string, T> {
  const map = new SvelteMap<string, T>(Object.entries(entries));
  const handler: ProxyHandler<Record<string, T>> = {
    get(_t, prop) {
      return typeof prop === 'string' ? map.get(prop) : undefined;
    },
    set(_t, prop, value: T) {
      if (typeof prop !== 'string') return false;
      map.set(prop, value);
      return true;
    },
    has(_t, prop) {
      return typeof prop === 'string' && map.has(prop);
    },
    deleteProperty(_t, prop) {
      if (typeof prop === 'string') map.delete(prop);
      return true;
    },
    ownKeys() {
      return [...map.keys()];
    },
    getOwnPropertyDescriptor(_t, prop) {
      if (typeof prop !== 'string' || !map.has(prop)) return undefined;
      return { value: map.get(prop), writable: true, enumerable: true, configurable: true };
    },
    defineProperty(_t, prop, desc) {
      if (typeof prop !== 'string' || !('value' in desc)) return false;
      map.set(prop, desc.value as T);
      return true;
    },
    // No prototype: nothing is inherited, and the store keeps the map as it
    // is instead of wrapping it in an observable copy of its own.
    getPrototypeOf() {
      return null;
    },
    setPrototypeOf() {
      return false;
    },
  };
  return new Proxy(Object.create(null) as Record<string, T>, handler);
}
