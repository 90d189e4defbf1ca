import { describe, expect, test } from 'vitest';
import { chartConfig } from './chart';
import { dateAxis } from './dateAxis';
import type { ChartSpec } from '../openuiTypes';
import { parseOpenui } from './parse';

const day = (iso: string): number => Date.parse(iso + 'T00:00:00Z');
const iso = (t: number): string => new Date(t).toISOString().slice(0, 10);

describe('the time axis of dated charts', () => {
  test.each([
    ['four days in a row', ['2026-05-11', '2026-05-12', '2026-05-13', '2026-05-14'], 8, 'day',
      ['2026-05-11', '2026-05-12', '2026-05-13', '2026-05-14'], ['May 11', 'May 12', 'May 13', 'May 14']],
    ['uneven gaps on a narrow axis', ['2026-01-01', '2026-01-02', '2026-01-31'], 6, 'day',
      ['2026-01-01', '2026-01-08', '2026-01-15', '2026-01-22', '2026-01-29'], ['Jan 1', 'Jan 8', 'Jan 15', 'Jan 22', 'Jan 29']],
    ['months of one year', ['2026-01-15', '2026-03-02', '2026-06-30'], 8, 'month',
      ['2026-02-01', '2026-03-01', '2026-04-01', '2026-05-01', '2026-06-01'], ['Feb', 'Mar', 'Apr', 'May', 'Jun']],
    ['months across a new year', ['2025-11-20', '2026-02-10'], 5, 'month',
      ['2025-12-01', '2026-01-01', '2026-02-01'], ['Dec 2025', 'Jan 2026', 'Feb 2026']],
    ['decades', ['1990-06-01', '2026-05-11'], 6, 'year',
      ['2000-01-01', '2010-01-01', '2020-01-01'], ['2000', '2010', '2020']],
    ['one date, in the middle', ['2026-05-11'], 8, 'day', ['2026-05-10', '2026-05-11', '2026-05-12'], ['May 10', 'May 11', 'May 12']],
  ])('%s', (_, dates, fit, unit, ticks, labels) => {
    const axis = dateAxis(dates.map(day), fit);
    expect(axis.unit).toBe(unit);
    expect(axis.ticks.map(iso)).toEqual(ticks);
    expect(axis.ticks.map(axis.label)).toEqual(labels);
    expect(axis.ticks.length).toBeLessThanOrEqual(fit);
  });

  test('labels stay unique and ticks on whole days for any width', () => {
    const dates = ['2026-05-11', '2026-05-12', '2026-05-12', '2026-05-13', '2026-07-01', '2027-03-15'].map(day);
    for (let fit = 2; fit <= 40; fit++) {
      for (let n = 1; n <= dates.length; n++) {
        const axis = dateAxis(dates.slice(0, n), fit);
        const labels = axis.ticks.map(axis.label);
        expect(new Set(labels).size, labels.join()).toBe(labels.length);
        expect(axis.ticks.every((t) => t % 86_400_000 === 0 && t >= axis.min && t <= axis.max)).toBe(true);
      }
    }
  });
});

describe('a dated line chart', () => {
  const spec = (source: string): ChartSpec => {
    const parsed = parseOpenui(source);
    if (!parsed.ok || parsed.block.kind !== 'chart') throw new Error('not a chart');
    return parsed.block;
  };
  const theme = { fg: '#111111', muted: '#666666', border: '#cccccc', series: ['#a00001'] };

  test('puts its ticks on the days of its points and labels each once', () => {
    const chart = spec('root = Chart("line", "T", ["2026-05-11", "2026-05-12", "2026-05-13", "2026-05-14"], [Series("s", [1, 2, 3, 4])])');
    const x = (chartConfig(chart, theme, null).options!.scales as Record<string, any>).x;
    // What the library does after building its own ticks on an axis 600 pixels wide.
    const scale = { width: 600, ticks: [] as Array<{ value: number }> };
    x.afterBuildTicks(scale);
    expect(scale.ticks.map((t) => t.value)).toEqual(chart.dates);
    expect(scale.ticks.map((t) => x.ticks.callback(t.value))).toEqual(['May 11', 'May 12', 'May 13', 'May 14']);
    expect([x.min, x.max]).toEqual([chart.dates![0], chart.dates![3]]);
  });
});
