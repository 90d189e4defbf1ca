// The main-bundle share of the render pipeline: builds ui/src/render/index.ts as an entry with the
// interface's own Vite set-up and reports the gzip size of what loads with it (the entry and its
// static imports) beside the on-demand chunks, and checks that no chunk needs eval under the
// page's policy.
//   node bench/ui/bundle-size.mjs
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const ui = fileURLToPath(new URL('../../ui/', import.meta.url));
const { build } = await import(join(ui, 'node_modules/vite/dist/node/index.js'));
const out = mkdtempSync(join(tmpdir(), 'qm-render-bundle-'));
try {
  await build({
    root: ui,
    configFile: join(ui, 'vite.config.ts'),
    logLevel: 'warn',
    build: {
      outDir: out,
      emptyOutDir: true,
      manifest: true,
      rollupOptions: { input: { render: join(ui, 'src/render/index.ts') } },
    },
  });
  const manifest = JSON.parse(readFileSync(join(out, '.vite/manifest.json'), 'utf8'));
  const gz = (file) => gzipSync(readFileSync(join(out, file)), { level: 9 }).length;
  const entryKey = Object.keys(manifest).find((k) => manifest[k].isEntry);
  const eager = new Set();
  const css = new Set();
  const walk = (key) => {
    const chunk = manifest[key];
    if (!chunk || eager.has(chunk.file)) return;
    eager.add(chunk.file);
    for (const c of chunk.css ?? []) css.add(c);
    for (const imported of chunk.imports ?? []) walk(imported);
  };
  walk(entryKey);
  const allJs = [];
  const walkDir = (dir) => {
    for (const entry of readdirSync(join(out, dir), { withFileTypes: true })) {
      const rel = join(dir, entry.name);
      if (entry.isDirectory()) walkDir(rel);
      else if (rel.endsWith('.js')) allJs.push(rel);
    }
  };
  walkDir('assets');
  const fonts = readdirSync(join(out, 'assets')).filter((f) => /^KaTeX_.*\.(woff2|woff|ttf)$/.test(f));
  console.log(`KaTeX fonts bundled beside the CSS: ${fonts.length} files (${fonts.filter((f) => f.endsWith('.woff2')).length} woff2)`);
  const lazy = allJs.filter((f) => !eager.has(f));
  const sum = (files) => [...files].reduce((n, f) => n + gz(f), 0);
  const kb = (n) => (n / 1024).toFixed(1) + ' KB';
  console.log(`main bundle share (entry + static imports, JS): ${kb(sum(eager))} gzip in ${eager.size} file(s)`);
  console.log(`its CSS (KaTeX's included, fonts load on use): ${kb(sum(css))} gzip`);
  console.log(`on-demand chunks: ${lazy.length}, ${kb(sum(lazy))} gzip together; the largest:`);
  const named = lazy.map((f) => [f, gz(f)]).sort((a, b) => b[1] - a[1]);
  for (const [f, n] of named.slice(0, 8)) console.log(`  ${kb(n).padStart(9)}  ${f}`);
  // What the policy forbids: code built from text at run time.
  const forbidden = /\beval\s*\(|\bnew\s+Function\s*\(|\bFunction\s*\(\s*["'`]|WebAssembly\.(compile|instantiate)/;
  const offenders = allJs.filter((f) => forbidden.test(readFileSync(join(out, f), 'utf8')));
  for (const f of offenders) {
    const text = readFileSync(join(out, f), 'utf8');
    const at = text.search(forbidden);
    console.log(`  ${f}: …${text.slice(Math.max(0, at - 80), at + 80)}…`);
  }
  console.log(offenders.length ? `chunks that build code from text: ${offenders.join(', ')}` : 'no chunk builds code from text (eval, new Function, WebAssembly)');
} finally {
  rmSync(out, { recursive: true, force: true });
}
