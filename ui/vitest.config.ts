import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defaultClientConditions } from 'vite';

// Logic tests: the front end's modules run directly, without a build or a
// real browser (the browser tests under tests/browser have their own
// configuration, because they need a built dist and Chromium).
//
// They run in a DOM environment and resolve packages with the page's own
// export conditions, so that the Svelte plugin compiles runes for the client
// and Svelte's client build is the one loaded. In the server build an
// $effect never runs and flushSync does nothing, so a test of reactivity
// would pass without testing anything.
export default defineConfig({
  plugins: [svelte()],
  resolve: { conditions: [...defaultClientConditions] },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'happy-dom',
    restoreMocks: true,
  },
});
