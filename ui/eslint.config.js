// The front end's lint: the recommended rules of ESLint, typescript-eslint and the Svelte plugin,
// less the few that do not fit how these screens are written.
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
    rules: {
      // A name that starts with an underscore is kept on purpose (a parameter a callback is handed,
      // the part of a record a rest pattern leaves out).
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
      // A value set before a try is the one kept when the call inside fails.
      'no-useless-assignment': 'off',
    },
  },
  // Two conventions of the screens: preferences are kept through stores/prefs.svelte.ts alone, and
  // commands are called through the command layer in src/api.
  {
    files: ['src/**/*.ts', 'src/**/*.svelte'],
    ignores: ['src/stores/prefs.svelte.ts'],
    rules: {
      'no-restricted-globals': ['error', { name: 'localStorage', message: 'Keep preferences through stores/prefs.svelte.ts.' }],
      'no-restricted-properties': [
        'error',
        { object: 'window', property: 'localStorage', message: 'Keep preferences through stores/prefs.svelte.ts.' },
        { object: 'globalThis', property: 'localStorage', message: 'Keep preferences through stores/prefs.svelte.ts.' },
      ],
    },
  },
  {
    files: ['src/**/*.ts', 'src/**/*.svelte'],
    ignores: ['src/api/**'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['**/api/call'],
              importNames: ['callCommand', 'callOnce', 'callWithBody'],
              message: 'Call commands through the command layer in src/api.',
            },
          ],
        },
      ],
    },
  },
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'], svelteConfig } },
    rules: {
      // Maps and sets in components are built whole and assigned; the assignment is what updates.
      'svelte/prefer-svelte-reactivity': 'off',
      // Lists without keys are rows redrawn in place; a key would change which elements are kept.
      'svelte/require-each-key': 'off',
      // `{' '}` keeps a space between inline parts that the markup's line breaks would drop.
      'svelte/no-useless-mustaches': 'off',
      // A page that takes the pages' common props and reads none declares them with `{}`.
      'no-empty-pattern': 'off',
    },
  },
);
