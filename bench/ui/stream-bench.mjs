// Streaming a 200 KB answer (prose, 20 code blocks, tables, formulas) in small deltas: the
// main-thread time of the block renderer beside a full re-render of the whole answer on every
// delta, in one run, in jsdom. Both use the same parser and sanitiser; the block renderer gets
// one frame per delta (no credit for coalescing). The full re-render is timed on a sample of the
// deltas (its cost depends only on the length so far) and its total is scaled from them.
//   node bench/ui/stream-bench.mjs [--kb 200] [--sample 40]
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const ui = fileURLToPath(new URL('../../ui/', import.meta.url));
// The interface's own packages: jsdom and Vite come from ui/node_modules.
const { JSDOM } = createRequire(join(ui, 'package.json'))('jsdom');
const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const targetKb = arg('kb', 200);
const sampleEvery = arg('sample', 40);

const dom = new JSDOM('<!doctype html><html><body></body></html>', { pretendToBeVisual: true });
for (const key of ['window', 'document', 'navigator', 'Node', 'Element', 'HTMLElement', 'DocumentFragment', 'MutationObserver', 'getComputedStyle', 'requestAnimationFrame', 'cancelAnimationFrame', 'MouseEvent', 'CustomEvent', 'HTMLCanvasElement', 'location']) {
  Object.defineProperty(globalThis, key, { value: dom.window[key], configurable: true, writable: true });
}

const { createServer } = await import(join(ui, 'node_modules/vite/dist/node/index.js'));
const server = await createServer({ root: ui, configFile: join(ui, 'vite.config.ts'), logLevel: 'error', server: { middlewareMode: true, hmr: false }, appType: 'custom' });
const stream = await server.ssrLoadModule('/src/render/stream.ts');
const markdown = await server.ssrLoadModule('/src/render/markdown.ts');
const sanitize = await server.ssrLoadModule('/src/render/sanitize.ts');
const env = await server.ssrLoadModule('/src/render/env.ts');

function answer(kb) {
  const parts = [];
  let size = 0;
  let codeBlocks = 0;
  const target = kb * 1024;
  const codeEvery = Math.floor(target / 20);
  let nextCode = codeEvery / 2;
  for (let i = 0; size < target; i++) {
    const section = [];
    section.push(`## Section ${i}\n`);
    section.push(
      `The measurement in section ${i} uses **bold** words, \`inline code\`, a [link](https://example.com/${i}) and the formula $a_${i} = b^2 + c$; ` +
        `prices such as $5 and $10 stay prose. ` +
        'Several sentences follow so that paragraphs are as long as in real answers. '.repeat(4) + '\n',
    );
    section.push(`- point one of ${i}\n- point two with $x^2$\n- point three\n`);
    if (i % 3 === 0) {
      section.push(`| metric | value | change |\n|:--|--:|--:|\n` + Array.from({ length: 8 }, (_, r) => `| m${r} | ${r * i} | +${r}% |`).join('\n') + '\n');
    }
    if (i % 4 === 0) section.push(`$$\n\\sum_{k=1}^{${i + 1}} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n`);
    if (size >= nextCode && codeBlocks < 20) {
      codeBlocks++;
      nextCode += codeEvery;
      const lines = Array.from({ length: 40 }, (_, l) => `    value_${l} = compute(${l}, "text ${l}")  # step ${l}`);
      section.push('```python\ndef block_' + codeBlocks + '():\n' + lines.join('\n') + '\n    return value_0\n```\n');
    }
    const text = section.join('\n') + '\n';
    parts.push(text);
    size += text.length;
  }
  return { text: parts.join(''), codeBlocks };
}

const { text, codeBlocks } = answer(targetKb);
// Deltas of 1 to 24 characters, as providers send them.
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
const cuts = [];
for (let at = 0; at < text.length; ) {
  at = Math.min(text.length, at + 1 + Math.floor(random() * 24));
  cuts.push(at);
}

// Load the lazy chunks (KaTeX, the highlighter, the language) before timing.
{
  const el = document.createElement('div');
  const warm = stream.createMessageRenderer(el);
  warm.finish(text.slice(0, 20000));
  await warm.settled();
}

const ours = new Float64Array(cuts.length);
{
  const el = document.createElement('div');
  document.body.append(el);
  const renderer = stream.createMessageRenderer(el);
  cuts.forEach((at, i) => {
    const t0 = performance.now();
    renderer.update(text.slice(0, at));
    renderer.flush();
    ours[i] = performance.now() - t0;
  });
  renderer.finish(text);
  el.remove();
}

const full = new Map();
{
  const el = document.createElement('div');
  document.body.append(el);
  for (let i = 0; i < cuts.length; i += sampleEvery) {
    const part = text.slice(0, cuts[i]);
    const t0 = performance.now();
    const renderEnv = { ...env.newEnv(env.splitLines(part), true), previews: new Map() };
    el.innerHTML = sanitize.sanitizeToString(markdown.md.render(part, renderEnv));
    full.set(i, performance.now() - t0);
  }
  el.remove();
}

const oursTotal = ours.reduce((a, b) => a + b, 0);
let fullTotal = 0;
for (const ms of full.values()) fullTotal += ms * sampleEvery;

// Time per delta around a point of the answer: the median over the deltas nearest to it.
function around(fraction, pick) {
  const centre = Math.min(cuts.length - 1, Math.round(fraction * (cuts.length - 1)));
  const values = pick(centre).sort((a, b) => a - b);
  return values[Math.floor(values.length / 2)];
}
const oursAt = (f) => around(f, (c) => Array.from(ours.slice(Math.max(0, c - 200), c + 1)));
const fullAt = (f) =>
  around(f, (c) => [...full.entries()].filter(([i]) => i <= c && i > c - 8 * sampleEvery).map(([, ms]) => ms));

const ms = (v) => v.toFixed(3).padStart(9) + ' ms';
console.log(`answer: ${(text.length / 1024).toFixed(0)} KB, ${codeBlocks} code blocks, ${cuts.length} deltas`);
console.log(`total main-thread time: block renderer ${(oursTotal / 1000).toFixed(2)} s, full re-render ${(fullTotal / 1000).toFixed(1)} s (scaled from every ${sampleEvery}th delta)`);
console.log(`ratio full / block renderer: ${(fullTotal / oursTotal).toFixed(1)}x (goal: at least 10x)`);
console.log('time per delta (median near the point)   block renderer    full re-render');
for (const f of [0.25, 0.5, 1]) console.log(`  at ${String(f * 100).padStart(3)}% of the answer               ${ms(oursAt(f))}    ${ms(fullAt(f))}`);
console.log(`flatness, block renderer at 100% / at 25%: ${(oursAt(1) / oursAt(0.25)).toFixed(2)} (full re-render: ${(fullAt(1) / fullAt(0.25)).toFixed(2)})`);
await server.close();
