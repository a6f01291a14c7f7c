import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The build output is embedded into the launcher binary file by file, and the
// shell allows exactly one script on its pages: the hash of the module is
// added to script-src at build time. So the front end must come out as one
// script module and one style sheet, with no inline script, no preloading
// helper and no lazily loaded chunks. The brand pictures are copied as they
// are from src/assets/static, and the fonts are emitted as separate files
// except the tiny extended-Cyrillic subset, which the style sheet carries.
const INLINED_FONT = /manrope-cyrillic-ext-wght-normal\.woff2$/;

export default defineConfig({
  plugins: [svelte()],
  publicDir: 'src/assets/static',
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // WebKitGTK 4.1 on Debian 12 and current Chromium for the browser tests.
    target: ['es2022', 'safari16', 'chrome110'],
    modulePreload: false,
    sourcemap: false,
    reportCompressedSize: false,
    // A function decides every asset alone: inline exactly the one font
    // subset, never a picture or another font.
    assetsInlineLimit: (file: string) => INLINED_FONT.test(file),
    rolldownOptions: {
      output: {
        codeSplitting: false,
      },
    },
  },
});
