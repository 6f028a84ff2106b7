// Whether an element is in view, for work that only an eye can see (the
// tags' animations): one observer for the page; an element out of view
// carries the class `off-screen`. Where the engine has no
// IntersectionObserver every element counts as in view.

const kOffScreen = 'off-screen';

let observer: IntersectionObserver | null = null;

function shared(): IntersectionObserver | null {
  if (typeof IntersectionObserver === 'undefined') return null;
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) entry.target.classList.toggle(kOffScreen, !entry.isIntersecting);
  });
  return observer;
}

/** A Svelte action: marks `node` `off-screen` while it is out of view. */
export function markOffScreen(node: Element): { destroy(): void } {
  const o = shared();
  o?.observe(node);
  return {
    destroy() {
      o?.unobserve(node);
    },
  };
}
