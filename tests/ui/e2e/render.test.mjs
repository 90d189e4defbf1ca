// A streamed answer with every kind of block the model is told the page renders: each is shown
// as what it is, under the window's policy, and the saved answer renders as the streamed one did.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { onboard, openPage, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session();

// What a rendered answer is made of, in order: the kinds of block and what each holds.
function structureOf(page) {
  return page.locator('[data-testid="message"][data-role="assistant"]').last().evaluate((el) => {
    const md = el.querySelector('.qm-markdown');
    if (!md) return null;
    return {
      tables: [...md.querySelectorAll('.qm-table table')].map((t) => t.querySelectorAll('tbody tr').length),
      align: [...md.querySelectorAll('.qm-table th')].map((th) => th.style.textAlign || ''),
      code: [...md.querySelectorAll('.qm-code')].map((c) => ({
        lang: c.querySelector('.qm-code-lang')?.textContent ?? '',
        keywords: [...c.querySelectorAll('.hljs-keyword')].map((k) => k.textContent),
        copy: !!c.querySelector('.qm-copy'),
      })),
      inlineMath: md.querySelectorAll('.katex').length - md.querySelectorAll('.katex-display').length,
      displayMath: md.querySelectorAll('.katex-display').length,
      diagrams: [...md.querySelectorAll('figure.qm-diagram img')].map((i) => i.getAttribute('src').slice(0, 18)),
      figures: [...md.querySelectorAll('figure.qm-figure img')].map((i) => [i.getAttribute('src').slice(0, 18), i.width > 0]),
      charts: [...md.querySelectorAll('.qm-chart')].map((c) => [
        c.querySelector('.qm-chart-title')?.textContent ?? '', !!c.querySelector('canvas'),
      ]),
      sourcesShown: [...md.querySelectorAll('pre code')].map((c) => c.textContent).filter((t) => /graph TD|<svg|root = Chart/.test(t)),
      text: md.textContent.includes('That is all.'),
    };
  });
}

describe('a rendered answer', { skip }, () => {
  test('tables, code, math, a diagram, a figure and a chart are each shown as such', async () => {
    const { page, context, problems } = await openPage(s.browser, s.program.url);
    try {
      await page.getByTestId('onboarding').waitFor();
      await onboard(page, s.server.baseUrl);
      // While the figure's fence is still open its preparation is refused as incomplete, which
      // the bridge answers with 400; any other refused request is a fault.
      const refused = [];
      page.on('response', (r) => { if (r.status() >= 400) refused.push(new URL(r.url()).pathname); });
      await sendText(page, 'A rich answer, please');
      await page.waitForFunction(() => {
        const r = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].pop();
        return r && !document.querySelector('[data-testid="live-reply"]') &&
          r.querySelector('figure.qm-diagram img') && r.querySelector('figure.qm-figure img') &&
          r.querySelector('.qm-chart canvas');
      }, null, { timeout: 60000 });
      const streamed = await structureOf(page);
      assert.deepEqual(streamed, {
        tables: [2],
        align: ['left', 'right', 'right'],
        code: [{ lang: 'python', keywords: ['def', 'return'], copy: true }],
        inlineMath: 1,
        displayMath: 1,
        diagrams: ['data:image/svg+xml'],
        figures: [['data:image/svg+xml', true]],
        charts: [['Quarterly revenue', true]],
        sourcesShown: [],
        text: true,
      });
      await shot(page, 'rendered-light');
      await page.locator('.qm-table').last().scrollIntoViewIfNeeded();
      await shot(page, 'rendered-top-light');

      // The saved answer, opened again, renders the same blocks.
      await page.reload();
      await page.waitForSelector('html[data-ready="true"]');
      await page.getByTestId('conversation').first().click();
      await page.waitForFunction(() => {
        const r = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].pop();
        return r && r.querySelector('figure.qm-diagram img') && r.querySelector('figure.qm-figure img') &&
          r.querySelector('.qm-chart canvas');
      }, null, { timeout: 60000 });
      assert.deepEqual(await structureOf(page), streamed);

      // In the dark theme the diagram and figure are drawn again in its colours.
      const before = await page.locator('figure.qm-figure img').last().getAttribute('src');
      await page.getByLabel(/theme/i).first().selectOption('dark');
      await page.waitForFunction((src) => {
        const img = [...document.querySelectorAll('figure.qm-figure img')].pop();
        return img && img.getAttribute('src') !== src;
      }, before, { timeout: 30000 });
      await shot(page, 'rendered-dark');
      assert.ok(refused.every((p) => p === '/ipc/prepare_svg_figure'), refused.join(', '));
      const refusedLoads = /^console: Failed to load resource: the server responded with a status of 400/;
      assert.deepEqual(problems.filter((p) => !refusedLoads.test(p)), []);
      assert.equal(problems.length, refused.length);
    } finally {
      await context.close();
    }
  });
});

describe('a dated chart', { skip }, () => {
  test('a line chart over ISO dates has one tick per day, at the days of its points, and uneven gaps stay uneven', async () => {
    const { page, context, problems } = await openPage(s.browser, s.program.url);
    try {
      if (await page.getByTestId('onboarding').count()) await onboard(page, s.server.baseUrl);
      await page.getByTestId('frame').waitFor();
      s.server.answer(/dated chart/, [
        'Closing prices:', '', '```openui-lang',
        'root = Chart("line", "ACME share price", days, [close], "Daily close", null, "USD")',
        'days = ["2026-05-11", "2026-05-12", "2026-05-13", "2026-05-14", "2026-05-18"]',
        'close = Series("ACME", [41.2, 42.05, 41.7, 43.18, 44.0])', '```',
      ].join('\n'));
      await page.keyboard.press('Control+n');
      await sendText(page, 'A dated chart, please');
      await page.waitForFunction(() => {
        const r = [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].pop();
        return r && !document.querySelector('[data-testid="live-reply"]') && r.querySelector('.qm-chart canvas');
      }, null, { timeout: 60000 });
      // The chart the page drew, read through the charting library's own registry: its chunk is
      // the one the page loaded, so the same module answers.
      const readChart = () => page.evaluate(async () => {
        const canvas = [...document.querySelectorAll('.qm-chart canvas')].pop();
        const url = performance.getEntriesByType('resource').map((e) => e.name).find((n) => /\/assets\/auto-[\w-]+\.js$/.test(n));
        if (!canvas || !url) return null;
        const { Chart } = await import(url);
        const chart = Chart.getChart(canvas);
        if (!chart) return null;
        const x = chart.scales.x;
        const meta = chart.getDatasetMeta(0);
        return {
          ticks: x.ticks.map((t) => [new Date(t.value).toISOString().slice(0, 10), t.label]),
          points: meta.data.map((p) => Math.round(p.x)),
          at: x.ticks.map((t) => Math.round(x.getPixelForValue(t.value))),
        };
      });
      let drawn = null;
      for (let i = 0; i < 100 && !drawn; i++) {
        drawn = await readChart();
        if (!drawn) await new Promise((r) => setTimeout(r, 200));
      }
      assert.ok(drawn, 'no chart was drawn');
      await shot(page, 'rendered-dated-chart');
      const labels = drawn.ticks.map(([, label]) => label);
      assert.equal(new Set(labels).size, labels.length, labels.join(', '));
      assert.deepEqual(drawn.ticks.filter(([day]) => ['2026-05-11', '2026-05-12', '2026-05-13', '2026-05-14', '2026-05-18'].includes(day)),
        [['2026-05-11', 'May 11'], ['2026-05-12', 'May 12'], ['2026-05-13', 'May 13'], ['2026-05-14', 'May 14'], ['2026-05-18', 'May 18']]);
      // Each point stands on its day's tick; four days apart is four times one day apart.
      const tickOf = Object.fromEntries(drawn.ticks.map(([day], i) => [day, drawn.at[i]]));
      assert.deepEqual(drawn.points, ['2026-05-11', '2026-05-12', '2026-05-13', '2026-05-14', '2026-05-18'].map((d) => tickOf[d]));
      const [a, b, , d, e] = drawn.points;
      assert.ok(Math.abs((e - d) - 4 * (b - a)) <= 2, `${e - d} against ${b - a}`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
