import { readFileSync } from 'node:fs';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig, type Plugin, type ProxyOptions } from 'vite';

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

// The development server (`npm run dev`) serves the page from the sources on this address, the
// one the program's development build loads.
const DEV_PORT = 1420;

// The program's development policy: its production policy with inline scripts allowed and the
// development server (hot reload over a web socket) reachable on the port it serves.
const devPolicy = (port: number) => [
  "default-src 'self'",
  "script-src 'self' 'unsafe-inline'",
  "style-src 'self' 'unsafe-inline'",
  `connect-src 'self' ipc: http://ipc.localhost ws://localhost:${port} http://localhost:${port}`,
  "img-src 'self' asset: http://asset.localhost data: blob: http: https:",
  "media-src 'self' asset: http://asset.localhost data: blob:",
  "font-src 'self' data:",
  "object-src 'none'",
  "frame-src 'none'",
  "form-action 'none'",
  "base-uri 'self'",
].join('; ');

/**
 * The program the page talks to under the development server: QUILLMERE_DEV_BRIDGE holds the
 * address a headless run prints (`http://127.0.0.1:PORT/?token=TOKEN`). The page's commands and
 * its event stream go there through the server; the page reads the token from its own address.
 */
function devBridge(): { origin: string; token: string | null } | null {
  const given = process.env.QUILLMERE_DEV_BRIDGE;
  if (!given) return null;
  const url = new URL(given);
  return { origin: url.origin, token: url.searchParams.get('token') };
}

// Passed on with the program's own Host (it answers only requests named for its own address),
// and never buffered: the event stream stays open for the page's life.
const toBridge = (origin: string): ProxyOptions => ({ target: origin, changeOrigin: true, ws: false });

/** Says, once the server listens, which address opens the page on the program. */
function announceBridge(bridge: { origin: string; token: string | null } | null): Plugin {
  return {
    name: 'quillmere-dev-bridge',
    apply: 'serve',
    configureServer(server) {
      server.httpServer?.once('listening', () => {
        const address = server.httpServer?.address();
        const port = typeof address === 'object' && address ? address.port : DEV_PORT;
        // Another port than the configuration's (one given on the command line, or any free
        // one): the policy names the port served. The server reads its headers at each request.
        const headers = server.config.server.headers;
        if (headers) headers['Content-Security-Policy'] = devPolicy(port);
        const log = server.config.logger;
        if (!bridge) {
          log.warn('QUILLMERE_DEV_BRIDGE is not set: the page has no program to talk to (see the README).');
        } else {
          const page = `http://localhost:${port}/` + (bridge.token ? '?token=' + encodeURIComponent(bridge.token) : '');
          log.info(`The page on the program at ${bridge.origin}: ${page}`);
        }
      });
    },
  };
}

const bridge = devBridge();

// The built page runs under a policy that allows only the application's own scripts, so
// nothing may be inlined into index.html.
export default defineConfig({
  plugins: [svelte(), announceBridge(bridge)],
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  server: {
    port: DEV_PORT,
    strictPort: true,
    host: 'localhost',
    headers: { 'Content-Security-Policy': devPolicy(DEV_PORT) },
    proxy: bridge ? { '/ipc/': toBridge(bridge.origin), '/events': toBridge(bridge.origin) } : undefined,
  },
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
