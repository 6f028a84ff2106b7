import { svelte } from '@sveltejs/vite-plugin-svelte';
import { svelteTesting } from '@testing-library/svelte/vite';
import { defineConfig } from 'vitest/config';

// Two sets: the page's modules in happy-dom (fake timers, Moscow time), and the
// tests that drive the built page in Chromium or ask the native tools; a
// third, the end-to-end suite, on request.
export default defineConfig({
  plugins: [svelte(), svelteTesting()],
  test: {
    env: { TZ: 'Europe/Moscow' },
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'happy-dom',
          include: ['tests/unit/**/*.test.ts'],
          setupFiles: ['tests/unit/setup.ts'],
          // Mounting a whole view takes seconds on a loaded two-core machine.
          testTimeout: 30_000,
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          environment: 'node',
          include: ['tests/browser/**/*.test.ts'],
          testTimeout: 60_000,
          hookTimeout: 60_000,
          fileParallelism: false,
        },
      },
      // The real program under Xvfb; only on request (scripts/test-ui-e2e),
      // as it needs the native build and its own session bus.
      ...(process.env.ORVALIS_E2E === '1'
        ? [
            {
              extends: true as const,
              test: {
                name: 'e2e',
                environment: 'node',
                include: ['tests/e2e/**/*.e2e.test.ts'],
                testTimeout: 120_000,
                hookTimeout: 120_000,
                fileParallelism: false,
              },
            },
          ]
        : []),
    ],
  },
});
