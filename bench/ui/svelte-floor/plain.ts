// No Svelte: a module script of its own adds the one line, so the first paint waits for a script's
// fetch and evaluation alone.
const target = document.getElementById('app')!;
target.append(Object.assign(document.createElement('p'), { textContent: 'Orvalis' }));
