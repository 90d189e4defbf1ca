// Drawing an openui-lang chart with Chart.js, whose chunk is loaded the first time a chart is
// shown. The markup (title, totals tiles, canvas) is written by html.ts; this fills the canvas.
import type { Chart, ChartConfiguration, ChartDataset, Scale } from 'chart.js';
import { lazyModule } from '../lazy';
import { dateAxis, ticksThatFit, type DateAxis } from './dateAxis';
import { formatDate, formatValue } from './format';
import type { ChartSpec } from '../openuiTypes';

export const chartLibrary = lazyModule(() => import('chart.js/auto').then((m) => m.Chart));

const charts = new WeakMap<HTMLCanvasElement, Chart>();

interface Colours {
  fg: string;
  muted: string;
  border: string;
  series: string[];
}

function colours(): Colours {
  const style = getComputedStyle(document.documentElement);
  const get = (name: string, fallback: string): string => style.getPropertyValue(name).trim() || fallback;
  const defaults = ['#0969da', '#d1242f', '#1a7f37', '#8250df', '#bf8700', '#1b7c83'];
  return {
    fg: get('--fg', '#1f2328'),
    muted: get('--muted', '#656d76'),
    border: get('--border', '#d0d7de'),
    series: defaults.map((c, i) => get(`--c${i + 1}`, c)),
  };
}

function withAlpha(colour: string, alpha: number): string {
  const hex = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!hex) return colour;
  return colour + Math.round(alpha * 255).toString(16).padStart(2, '0');
}

/** The Chart.js configuration of a chart; pure, so that its mapping can be read and tested. */
export function chartConfig(spec: ChartSpec, theme: Colours, visible: number | null): ChartConfiguration {
  const slices = spec.type === 'pie' || spec.type === 'radial';
  const byDate = spec.dates !== null && (spec.type === 'line' || spec.type === 'area');
  const stacked = spec.variant === 'stacked';
  const horizontal = spec.variant === 'horizontal';
  const spansYears =
    spec.dates !== null && new Date(spec.dates[0]).getUTCFullYear() !== new Date(spec.dates[spec.dates.length - 1]).getUTCFullYear();
  const labelText = (index: number): string =>
    spec.dates ? formatDate(spec.dates[index], spansYears) : spec.labels[index];

  const datasets: ChartDataset[] = spec.series.map((series, i) => {
    const colour = theme.series[i % theme.series.length];
    const base = { label: series.name, hidden: visible !== null && visible !== i };
    if (slices) {
      return {
        ...base,
        data: series.values,
        backgroundColor: spec.labels.map((_, j) => theme.series[j % theme.series.length]),
        borderColor: theme.border,
      } as ChartDataset;
    }
    const data = byDate ? series.values.map((y, j) => ({ x: spec.dates![j], y })) : series.values;
    if (spec.type === 'line' || spec.type === 'area') {
      return {
        ...base,
        data,
        borderColor: colour,
        backgroundColor: withAlpha(colour, spec.type === 'area' ? 0.3 : 1),
        fill: spec.type === 'area' ? (stacked && i > 0 ? '-1' : 'origin') : false,
        // A smoothed line that overshoots would show values the data never had (a dip below a
        // zero that stays zero): monotone curves stay between each pair of points.
        cubicInterpolationMode: 'monotone',
        pointRadius: spec.labels.length > 40 ? 0 : 3,
        spanGaps: true,
      } as ChartDataset;
    }
    if (spec.type === 'radar') {
      return { ...base, data, borderColor: colour, backgroundColor: withAlpha(colour, 0.25) } as ChartDataset;
    }
    return { ...base, data, backgroundColor: colour, borderColor: colour } as ChartDataset;
  });

  const valueTick = (v: number | string): string => formatValue(Number(v), spec.unit, true);
  const grid = { color: theme.border };
  const ticks = { color: theme.muted };
  const type = spec.type === 'area' ? 'line' : spec.type === 'radial' ? 'polarArea' : spec.type === 'pie' && spec.variant === 'donut' ? 'doughnut' : spec.type;

  const scales: Record<string, unknown> = {};
  if (spec.type === 'radar' || spec.type === 'radial') {
    scales.r = {
      grid,
      angleLines: { color: theme.border },
      pointLabels: { color: theme.fg },
      ticks: { color: theme.muted, backdropColor: 'transparent', callback: valueTick },
    };
  } else if (!slices) {
    const category = byDate ? timeScale(spec.dates!, spansYears, grid, ticks, stacked) : { grid, ticks, stacked };
    const value = { grid, ticks: { ...ticks, callback: valueTick }, stacked, beginAtZero: spec.type === 'bar' };
    scales[horizontal ? 'y' : 'x'] = category;
    scales[horizontal ? 'x' : 'y'] = value;
  }

  return {
    type,
    data: { labels: byDate ? undefined : spec.labels.map((_, i) => labelText(i)), datasets },
    options: {
      responsive: true,
      maintainAspectRatio: false,
      animation: false,
      indexAxis: horizontal ? 'y' : 'x',
      color: theme.fg,
      borderColor: theme.border,
      scales,
      plugins: {
        // Tiles take the legend's place when the series carry totals.
        legend: { display: visible === null && (slices || spec.series.length > 1), labels: { color: theme.fg } },
        tooltip: {
          callbacks: {
            title: (items) => (items.length && byDate ? formatDate(spec.dates![items[0].dataIndex], true) : items[0]?.label ?? ''),
            label: (item) => {
              const raw = item.raw as number | { y: number } | null;
              const y = typeof raw === 'object' && raw !== null ? raw.y : raw;
              const name = slices ? labelText(item.dataIndex) : item.dataset.label;
              return `${name}: ${y === null ? '–' : formatValue(y, spec.unit, false)}`;
            },
          },
        },
      },
    },
  } as ChartConfiguration;
}

/**
 * A linear axis over the dates' times whose ticks are set after the library builds its own:
 * at whole days, months or years, as many as the axis's width holds, each labelled once.
 */
function timeScale(dates: number[], spansYears: boolean, grid: object, ticks: object, stacked: boolean): Record<string, unknown> {
  let axis: DateAxis = dateAxis(dates, 8);
  return {
    type: 'linear',
    min: axis.min,
    max: axis.max,
    grid,
    stacked,
    ticks: { ...ticks, autoSkip: false, maxRotation: 0, callback: (v: number | string) => axis.label(Number(v)) },
    afterBuildTicks: (scale: Scale) => {
      axis = dateAxis(dates, ticksThatFit(scale.width, spansYears));
      scale.ticks = axis.ticks.map((value) => ({ value }));
    },
  };
}

export function hasTotals(spec: ChartSpec): boolean {
  return spec.series.length > 0 && spec.series.every((s) => s.total !== null);
}

/** Draws the chart into the figure's canvas once the library is in; true when drawn or not drawable. */
export function drawChart(figure: Element, spec: ChartSpec): boolean {
  const canvas = figure.querySelector('canvas');
  if (!canvas || charts.has(canvas)) return true;
  const lib = chartLibrary();
  if (lib.state === 'pending') return false;
  if (lib.state === 'error') return true;
  const theme = colours();
  const context = canvas.getContext('2d');
  if (!context) return true;
  const chart = new lib.value(context, chartConfig(spec, theme, hasTotals(spec) ? 0 : null));
  charts.set(canvas, chart);
  return true;
}

/** Shows one series of a chart with totals, as its tile asks. */
export function showSeries(tile: HTMLElement): void {
  const figure = tile.closest('figure.qm-chart');
  const canvas = figure?.querySelector('canvas');
  const index = Number(tile.dataset.series);
  if (!figure || !canvas) return;
  for (const other of figure.querySelectorAll<HTMLElement>('.qm-chart-tile')) {
    other.setAttribute('aria-pressed', String(other === tile));
  }
  const chart = charts.get(canvas);
  if (!chart) return;
  chart.data.datasets.forEach((_, i) => chart.setDatasetVisibility(i, i === index));
  chart.update();
}

export function destroyCharts(root: Element): void {
  for (const canvas of root.querySelectorAll('canvas')) {
    charts.get(canvas)?.destroy();
    charts.delete(canvas);
  }
}
