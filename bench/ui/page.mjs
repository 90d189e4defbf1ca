// Builds a page of this folder with Vite, serves it on 127.0.0.1 and opens it in Debian's
// chromium (no browser download) for the interface's benchmarks and checks.
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const ui = join(here, '../../ui');
const require = createRequire(join(ui, 'package.json'));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.ttf': 'font/ttf' };

/** Runs `use(page, browser)` with `html` (a file of this folder) built and open; `ready` names the global the page sets. */
export async function withPage(html, ready, use) {
  const { build } = await import(join(ui, 'node_modules/vite/dist/node/index.js'));
  const out = mkdtempSync(join(tmpdir(), 'qm-ui-bench-'));
  let server;
  let browser;
  try {
    await build({
      root: here,
      configFile: false,
      logLevel: 'error',
      build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(here, html) } },
    });
    server = createServer((req, res) => {
      const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
      try {
        const body = readFileSync(join(out, path));
        res.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'application/octet-stream' });
        res.end(body);
      } catch {
        res.writeHead(404).end();
      }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { chromium } = require('playwright-core');
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
    const page = await browser.newPage();
    page.on('pageerror', (e) => console.error('page error:', e.message));
    await page.goto(`http://127.0.0.1:${server.address().port}/${html}`);
    await page.waitForFunction((name) => name in window, ready);
    return await use(page, browser);
  } finally {
    await browser?.close();
    server?.close();
    rmSync(out, { recursive: true, force: true });
  }
}
