// ESLint for the frontend: the recommended rules of ESLint, typescript-eslint
// and eslint-plugin-svelte over src/, tests/ and the configuration files.
// svelte-check does the type checking; these rules catch what it does not.
import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './svelte.config.js';

export default ts.config(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  ...ts.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'], svelteConfig } },
  },
  {
    rules: {
      // `_name` marks an argument or binding that is there on purpose.
      // A string in braces keeps the spaces at the edge of a block, which the markup would trim.
      'svelte/no-useless-mustaches': 'off',
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
      ],
    },
  },
  {
    // Replies and events are decoded whole in ipc/ (replies.ts, events.ts):
    // past that door every value has its declared type, so no function takes
    // `unknown` and none checks a field's kind again. The page's error line
    // has two writers, showError and clearError (store/app.svelte.ts).
    files: ['src/**/*.ts', 'src/**/*.svelte'],
    ignores: ['src/ipc/**', 'src/store/app.svelte.ts'],
    rules: {
      'no-restricted-syntax': [
        'error',
        {
          selector: ':function > Identifier > TSTypeAnnotation > TSUnknownKeyword',
          message: 'Decode the value in ipc/ and take its declared type here.',
        },
        {
          selector: "AssignmentExpression > MemberExpression.left[object.name='AppStore'][property.name='error']",
          message: 'Write the error line through showError or clearError.',
        },
      ],
    },
  },
);
