// Prettier for the frontend, set to how the code is written: single quotes,
// trailing commas, 120 columns (the tests' tables 160). The global
// stylesheets (.css) are left out: Prettier would rewrite the design's number
// and colour notation (.8, #FF9F1A) on every line of the tokens; the HTML
// pages (index.html, the style fixture) keep their hand layout too.
export default {
  singleQuote: true,
  printWidth: 120,
  trailingComma: 'all',
  plugins: ['prettier-plugin-svelte'],
  overrides: [
    // Whitespace between tags stays as written: some markup is laid out by hand so that no space
    // shows up in a text (the console's placeholder, which the tests read whole).
    { files: '*.svelte', options: { htmlWhitespaceSensitivity: 'strict' } },
    { files: 'tests/**', options: { printWidth: 160 } },
  ],
};
