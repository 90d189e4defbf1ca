import { describe, expect, test } from 'vitest';
import { formatValue } from './format';
import { chartConfig } from './chart';
import type { ChartSpec } from '../openuiTypes';
import { parseOpenui } from './parse';
import { _updateBezierControlPoints } from 'chart.js/helpers';

// The three blocks the model is shown as examples of the language.
const REVENUE = `root = Chart("bar", "Quarterly revenue", quarters, [north, south], "USD thousands")
quarters = ["Q1", "Q2", "Q3", "Q4"]
north = Series("North", [120, 135, 150, 170])
south = Series("South", [90, 110, 105, 130])
`;
const KPIS = `root = Stats([revenue, churn])
revenue = Stat("Revenue", "$48.2k", "+8.1%", "vs last month")
churn = Stat("Churn", "1.8%", "-0.3 pt", "vs last month")
`;
const SHARE = `root = Chart("line", "ACME share price", days, [close], "Daily close", null, "USD")
days = ["2026-05-11", "2026-05-12", "2026-05-13", "2026-05-14"]
close = Series("ACME", [41.2, 42.05, 41.7, 43.18])
`;

const day = (iso: string): number => Date.parse(iso + 'T00:00:00Z');

describe('openui-lang blocks that parse', () => {
  test.each([
    [
      'the revenue example',
      REVENUE,
      {
        kind: 'chart', type: 'bar', title: 'Quarterly revenue', labels: ['Q1', 'Q2', 'Q3', 'Q4'],
        series: [
          { name: 'North', values: [120, 135, 150, 170], total: null },
          { name: 'South', values: [90, 110, 105, 130], total: null },
        ],
        description: 'USD thousands', variant: null, unit: null, dates: null,
      },
    ],
    [
      'the KPI example',
      KPIS,
      {
        kind: 'stats',
        items: [
          { label: 'Revenue', value: '$48.2k', change: '+8.1%', note: 'vs last month' },
          { label: 'Churn', value: '1.8%', change: '-0.3 pt', note: 'vs last month' },
        ],
      },
    ],
    [
      'the share-price example',
      SHARE,
      {
        kind: 'chart', type: 'line', title: 'ACME share price',
        labels: ['2026-05-11', '2026-05-12', '2026-05-13', '2026-05-14'],
        series: [{ name: 'ACME', values: [41.2, 42.05, 41.7, 43.18], total: null }],
        description: 'Daily close', variant: null, unit: 'USD',
        dates: ['2026-05-11', '2026-05-12', '2026-05-13', '2026-05-14'].map(day),
      },
    ],
    [
      'inline arguments, totals, a stacked variant, arrays over lines, negative numbers and gaps',
      `root = Chart("area", "Load", ["a", "b", "c"], [
  Series("x", [1, -2.5, null], "7,324"),
  Series("y", [3e2, 0, .5], "12"),
], null, "stacked", "%")`,
      {
        kind: 'chart', type: 'area', title: 'Load', labels: ['a', 'b', 'c'],
        series: [
          { name: 'x', values: [1, -2.5, null], total: '7,324' },
          { name: 'y', values: [300, 0, 0.5], total: '12' },
        ],
        description: null, variant: 'stacked', unit: '%', dates: null,
      },
    ],
    [
      'a variant that does not fit the type is ignored; a non-date label keeps labels categorical',
      `root = Chart("bar", "T", ["2026-02-30", "2026-03-01"], [s], null, "donut")\n\ns = Series("s", [1, 2])`,
      {
        kind: 'chart', type: 'bar', title: 'T', labels: ['2026-02-30', '2026-03-01'],
        series: [{ name: 's', values: [1, 2], total: null }],
        description: null, variant: null, unit: null, dates: null,
      },
    ],
    [
      'a stat without change or note, a numeric value, escapes in strings',
      'root = Stats([Stat("Users \\"active\\"", 1200)])',
      { kind: 'stats', items: [{ label: 'Users "active"', value: '1200', change: null, note: null }] },
    ],
  ])('%s', (_name, source, block) => {
    expect(parseOpenui(source)).toEqual({ ok: true, block });
  });
});

describe('openui-lang blocks that do not parse', () => {
  test.each([
    ['an undefined name', 'root = Chart("bar", "T", labels, [s])\nlabels = ["a"]', '"s" is not defined'],
    ['named arguments', 'root = Chart(type: "bar", "T", ["a"], [])', 'arguments are positional'],
    ['an unknown chart type', 'root = Chart("scatter", "T", ["a"], [Series("s", [1])])', 'type "scatter" is not one of'],
    ['a pie with two series', 'root = Chart("pie", "T", ["a"], [Series("s", [1]), Series("t", [2])])', 'exactly one series'],
    [
      'seven series',
      `root = Chart("bar", "T", ["a"], [${Array.from({ length: 7 }, (_, i) => `Series("s${i}", [${i}])`).join(', ')}])`,
      '1 to 6 series, not 7',
    ],
    ['values not matching the labels', 'root = Chart("bar", "T", ["a", "b"], [Series("s", [1])])', 'has 1 values for 2 labels'],
    ['a string value in a series', 'root = Chart("bar", "T", ["a"], [Series("s", ["1"])])', 'values must be an array of numbers'],
    ['an unterminated string', 'root = Stats([Stat("Revenue", "$4)])\n', 'unterminated string'],
    ['no root', 'a = Stats([Stat("x", "1")])', 'no "root" statement'],
    ['a root that is not a chart or cards', 'root = Series("s", [1])', '"root" must be a Chart(...) or Stats([...])'],
    ['names that refer to each other', 'root = Stats(a)\na = b\nb = a', 'refers to itself'],
    ['a name defined twice', 'root = Stats([a])\na = Stat("x", "1")\na = Stat("y", "2")', 'defined twice'],
    ['no cards', 'root = Stats([])', 'non-empty array of Stat'],
    ['a stat with one argument', 'root = Stats([Stat("x")])', 'takes 2 to 4 arguments, not 1'],
    ['a chart with three arguments', 'root = Chart("bar", "T", ["a"])', 'takes 4 to 7 arguments, not 3'],
    ['an unknown variant', 'root = Chart("bar", "T", ["a"], [Series("s", [1])], null, "3d")', 'variant "3d" is not one of'],
    ['two statements on one line', 'root = Stats([a]) a = Stat("x", "1")', 'one statement per line'],
    ['an unknown function', 'root = Table(["a"])', 'unknown function "Table"'],
    ['prose', 'Here is the chart', 'expected "="'],
    ['a sentence', 'The chart shows revenue.', 'unexpected character "."'],
    ['a statement cut off', 'root = Chart("bar", "T", ["a"], [Series("s", [1])', 'expected "," or "]"'],
  ])('%s', (_name, source, message) => {
    const result = parseOpenui(source);
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.error).toContain(message);
  });
});

describe('units', () => {
  test.each([
    [1234.5, 'USD', false, '$1,234.50'],
    [1234567, 'USD', true, '$1.2M'],
    [48200, 'EUR', true, '€48.2K'],
    [12.5, '%', false, '12.5%'],
    [120, 'ms', false, '120 ms'],
    [1500000, 'ms', true, '1.5M ms'],
    [7, null, false, '7'],
  ])('%s with %s (compact %s) reads %s', (value, unit, compact, text) => {
    expect(formatValue(value, unit, compact, 'en-US')).toBe(text);
  });
});

describe('how a chart is drawn', () => {
  const spec = (source: string): ChartSpec => {
    const parsed = parseOpenui(source);
    if (!parsed.ok || parsed.block.kind !== 'chart') throw new Error('not a chart: ' + JSON.stringify(parsed));
    return parsed.block;
  };
  const theme = { fg: '#111111', muted: '#666666', border: '#cccccc', series: ['#a00001', '#a00002', '#a00003', '#a00004', '#a00005', '#a00006'] };

  test('dated labels of a line chart are spaced by their dates, not evenly', () => {
    const chart = spec(
      'root = Chart("line", "T", ["2026-01-01", "2026-01-02", "2026-01-31"], [Series("s", [1, 2, 3])])',
    );
    const config = chartConfig(chart, theme, null);
    const points = config.data.datasets[0].data as Array<{ x: number; y: number }>;
    expect(points.map((p) => (p.x - points[0].x) / 86_400_000)).toEqual([0, 1, 30]);
    expect((config.options?.scales as Record<string, { type?: string }>).x.type).toBe('linear');
  });

  test('a smoothed line stays between each pair of neighbouring points', () => {
    // Flat runs next to steps: a curve through them that overshoots dips below the zeros and
    // rises above the plateau. The curve is worked out by the chart library's own routine, with
    // the options the line is drawn with, in value space (a linear map of the drawn one).
    const values = [0, 0, 10, 10, 2, 2, 8, 0];
    for (const type of ['line', 'area']) {
      const chart = spec(`root = Chart("${type}", "T", [${values.map((_, i) => `"p${i}"`).join(', ')}], [Series("s", [${values}])])`);
      const options = chartConfig(chart, theme, null).data.datasets[0] as unknown as Record<string, unknown>;
      const points: Array<Record<string, number>> = values.map((y, x) => ({ x, y }));
      _updateBezierControlPoints(points as never, { ...options, capBezierPoints: false } as never,
        { left: -1e9, top: -1e9, right: 1e9, bottom: 1e9 } as never, false, 'x');
      for (let i = 0; i + 1 < points.length; i++) {
        const [a, b] = [points[i], points[i + 1]];
        for (let t = 0; t <= 1; t += 1 / 64) {
          const u = 1 - t;
          const y = u * u * u * a.y + 3 * u * u * t * a.cp2y + 3 * u * t * t * b.cp1y + t * t * t * b.y;
          expect(y, `${type}, between points ${i} and ${i + 1}`).toBeGreaterThanOrEqual(Math.min(a.y, b.y) - 1e-9);
          expect(y, `${type}, between points ${i} and ${i + 1}`).toBeLessThanOrEqual(Math.max(a.y, b.y) + 1e-9);
        }
      }
    }
  });

  test.each([
    ['bar', 'horizontal', 'bar', 'y'],
    ['pie', 'donut', 'doughnut', 'x'],
    ['radial', null, 'polarArea', 'x'],
    ['area', 'stacked', 'line', 'x'],
  ])('a %s chart with variant %s is drawn as %s along %s', (type, variant, drawnAs, axis) => {
    const chart = spec(
      `root = Chart("${type}", "T", ["a", "b"], [Series("s", [1, 2])], null, ${variant ? `"${variant}"` : 'null'})`,
    );
    const config = chartConfig(chart, theme, null);
    expect(config.type).toBe(drawnAs);
    expect(config.options?.indexAxis).toBe(axis);
  });

  test('series take the theme colours in order; with totals only the chosen one shows', () => {
    const chart = spec(
      'root = Chart("bar", "T", ["a"], [Series("s", [1], "1"), Series("t", [2], "2"), Series("u", [3], "3")])',
    );
    const config = chartConfig(chart, theme, 1);
    expect(config.data.datasets.map((d) => d.backgroundColor)).toEqual(['#a00001', '#a00002', '#a00003']);
    expect(config.data.datasets.map((d) => d.hidden)).toEqual([true, false, true]);
  });
});
