import { readFileSync } from 'node:fs';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

const pkg = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')) as {
  version: string;
};

// The languages most answers use: the first code block loads them together, and the rest only
// when a block of one of them comes.
const COMMON_LANGUAGES = new Set(
  ('xml bash c cpp csharp css markdown diff ruby go graphql ini java javascript json kotlin less lua ' +
    'makefile perl objectivec php php-template plaintext python python-repl r rust scss shell sql ' +
    'swift yaml typescript vbnet wasm dockerfile powershell').split(' '),
);

// The built page runs under a policy that allows only the application's own scripts, so
// nothing may be inlined into index.html.
export default defineConfig({
  plugins: [svelte()],
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // Every script file is named by its hash in the page's policy header, so hundreds of
        // tiny chunks (one per highlighted language, one per diagram kind) would make that
        // header tens of kilobytes, past what HTTP clients accept in one header line. The
        // languages come in two chunks and the diagrams in one.
        manualChunks(id) {
          // The bundler's own helpers (the dynamic-import preloader, module shims) serve every
          // chunk; left alone they would be pulled into the diagrams' chunk, which the page
          // would then load at start.
          if (id.startsWith('\0')) return 'runtime';
          const language = /\/node_modules\/highlight\.js\/es\/languages\/([a-z0-9-]+)\.js$/.exec(id);
          if (language) return COMMON_LANGUAGES.has(language[1]) ? 'hljs-common' : 'hljs-more';
          if (/\/node_modules\/(mermaid|@mermaid-js)\//.test(id)) return 'mermaid';
          return undefined;
        },
      },
    },
  },
});
