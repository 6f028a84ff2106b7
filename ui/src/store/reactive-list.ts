// A list that views follow as a whole: any read inside a view subscribes it,
// any change re-runs it. Unlike a deep store array, a change costs no
// per-element bookkeeping, so a console of 50,000 lines can take a batch of
// 2000 at the front-trimming cap without stalling the page.
//
// It is a real array to every reader (Array.isArray, JSON, iteration, index
// access); its entries are kept as given, not made observable one by one.

import { createSubscriber } from 'svelte/reactivity';

// Marks the list so the store keeps it as it is instead of wrapping it.
class ReactiveListTag extends Array {}

const MUTATORS = new Set(['push', 'pop', 'shift', 'unshift', 'splice', 'sort', 'reverse', 'fill', 'copyWithin']);

export function reactiveList<T>(items: Iterable<T> = []): T[] {
  const target: T[] = Array.from(items);
  let notify: (() => void) | undefined;
  const subscribe = createSubscriber((update) => {
    notify = update;
    return () => {
      notify = undefined;
    };
  });
  const methods = new Map<PropertyKey, unknown>();

  const handler: ProxyHandler<T[]> = {
    get(t, prop) {
      const value = Reflect.get(t, prop);
      if (typeof value !== 'function' || prop === 'constructor') {
        subscribe();
        return value;
      }
      let method = methods.get(prop);
      if (method === undefined) {
        const fn = value as (...args: unknown[]) => unknown;
        method = MUTATORS.has(prop as string)
          ? (...args: unknown[]) => {
              const r = fn.apply(t, args);
              notify?.();
              return r === t ? list : r;
            }
          : (...args: unknown[]) => {
              subscribe();
              return fn.apply(t, args);
            };
        methods.set(prop, method);
      }
      return method;
    },
    set(t, prop, value) {
      Reflect.set(t, prop, value);
      notify?.();
      return true;
    },
    deleteProperty(t, prop) {
      Reflect.deleteProperty(t, prop);
      notify?.();
      return true;
    },
    getPrototypeOf() {
      return ReactiveListTag.prototype;
    },
  };
  const list: T[] = new Proxy(target, handler);
  return list;
}
