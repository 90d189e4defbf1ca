// Streaming a 200 KB answer (prose, 20 code blocks, tables, formulas) in small deltas, in Debian's
// chromium: the main-thread time of the block renderer beside a full re-render of the whole
// answer on every delta, in one run. Both use the same parser and sanitiser and force layout after
// each delta (timed apart); the block renderer gets one frame per delta (no credit for
// coalescing). The full re-render is timed on every Nth delta (its cost depends only on the length
// so far) and its total is scaled from those samples.
//   node bench/ui/stream-bench.mjs [--kb 200] [--sample 25]
import { withPage } from './page.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const kb = arg('kb', 200);
const sampleEvery = arg('sample', 25);

await withPage('stream-page.html', 'runStreamBench', async (page, browser) => {
  const t = await page.evaluate(([k, s]) => window.runStreamBench(k, s), [kb, sampleEvery]);

  const sum = (values) => values.reduce((a, b) => a + b, 0);
  const oursTotal = sum(t.ours);
  const oursLayoutTotal = sum(t.oursLayout);
  const fullTotal = sum(t.full.map(([, ms]) => ms * sampleEvery));
  const fullLayoutTotal = sum(t.full.map(([, , ms]) => ms * sampleEvery));
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  // Time per delta near a point of the answer: the median over the deltas just before it.
  const near = (f, values) => {
    const c = Math.round(f * (t.cuts.length - 1));
    return median(values.slice(Math.max(0, c - 250), c + 1));
  };
  const fullNear = (f, column) => {
    const c = Math.round(f * (t.cuts.length - 1));
    return median(t.full.filter(([i]) => i <= c && i > c - 10 * sampleEvery).map((row) => row[column]));
  };
  const ms = (v) => v.toFixed(2).padStart(8) + ' ms';
  const s = (v) => (v / 1000).toFixed(1) + ' s';
  console.log(`answer: ${(t.length / 1024).toFixed(0)} KB, ${t.codeBlocks} code blocks, ${t.cuts.length} deltas (chromium ${browser.version()})`);
  console.log(`rendering, total: block renderer ${s(oursTotal)}, full re-render ${s(fullTotal)} (every ${sampleEvery}th delta timed, scaled): ratio ${(fullTotal / oursTotal).toFixed(1)}x (goal: at least 10x)`);
  console.log(`with the page's layout: block renderer ${s(oursTotal + oursLayoutTotal)}, full re-render ${s(fullTotal + fullLayoutTotal)}: ratio ${((fullTotal + fullLayoutTotal) / (oursTotal + oursLayoutTotal)).toFixed(1)}x`);
  console.log('time per delta (median near the point)   block renderer (layout)     full re-render (layout)');
  for (const f of [0.25, 0.5, 1]) {
    console.log(`  at ${String(f * 100).padStart(3)}% of the answer             ${ms(near(f, t.ours))} (${ms(near(f, t.oursLayout))})   ${ms(fullNear(f, 1))} (${ms(fullNear(f, 2))})`);
  }
  console.log(`rendering per delta from 25% to 100%: block renderer ${(near(1, t.ours) / near(0.25, t.ours)).toFixed(2)}x, full re-render ${(fullNear(1, 1) / fullNear(0.25, 1)).toFixed(2)}x`);
});
