// What the boot benchmarks share: the fake shell's set-up for the boot
// window (before ui/tests/fake-shell.js, every reply at once) and the
// suspects of the boot view's look that they take out one at a time.

/** Runs before fake-shell.js: the boot window, its first commands answered at once. */
export const kBootShell = `window.fakeShell = { label: 'boot', replies: { app_version: '0.3.1', check_launcher_update: { decision: { kind: 'upToDate' } },
  list_regions: [{ id: 'ru', name: 'Россия', online: true, pingMs: 40, selected: true }], get_config: {}, get_me: null, boot_finish: null } };`;

// The suspects in the boot view's look, each taken out alone (and all at once) by a rule sheet after
// the page's own.
export const kKnockouts = {
  'no frame gradient': '.boot{background:var(--bg-window)!important}',
  'no frame shadow': '.boot{box-shadow:none!important}',
  'no logo glow': '.logo{filter:none!important}',
  'no animation or transition': '*,*::before,*::after{animation:none!important;transition:none!important}',
  'one font family': 'body,button,.mono{font-family:sans-serif!important}',
  'no rounded frame': '.boot{border-radius:0!important;border:0!important}',
  'square corners': '.boot{border-radius:0!important}',
  'no frame border': '.boot{border:0!important}',
  'no frame clip': '.boot{overflow:visible!important}',
  'all of these': [
    '.boot{background:var(--bg-window)!important;box-shadow:none!important;border-radius:0!important;border:0!important}',
    '.logo{filter:none!important}',
    '*,*::before,*::after{animation:none!important;transition:none!important}',
    'body,button,.mono{font-family:sans-serif!important}',
  ].join(''),
};

// The page's head in another order: the entry script, the stylesheet and the font preloads, each
// kept whole and put back in the order named, before `</head>`.
export const kHeadOrders = {
  'script, stylesheet, fonts': ['script', 'sheet', 'fonts'],
  'stylesheet, fonts, script': ['sheet', 'fonts', 'script'],
};
const kHeadParts = {
  script: /[ \t]*<script type="module"[^>]*><\/script>\n?/g,
  sheet: /[ \t]*<link rel="stylesheet"[^>]*>\n?/g,
  fonts: /[ \t]*<link rel="preload"[^>]*as="font"[^>]*>\n?/g,
};
/** `html` with its head's script, stylesheet and font preloads in `order` (a kHeadOrders value). */
export function reorderHead(html, order) {
  let rest = html;
  const parts = {};
  for (const [name, re] of Object.entries(kHeadParts)) {
    parts[name] = (rest.match(re) ?? []).map((tag) => `    ${tag.trim()}\n`).join('');
    rest = rest.replace(re, '');
  }
  return rest.replace('  </head>', `${order.map((name) => parts[name]).join('')}  </head>`);
}
