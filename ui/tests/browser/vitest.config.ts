import { defineConfig } from 'vitest/config';

// The browser tests: Node drives Debian's Chromium through playwright-core
// against the built ui/dist. One file at a time keeps a single browser up.
export default defineConfig({
  root: new URL('../..', import.meta.url).pathname,
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});
