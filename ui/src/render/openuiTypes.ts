// The blocks an openui-lang fence describes, as its parser gives them and the renderer draws
// them: a chart or a row of KPI cards. Kept apart from the parser so that what a render pass
// collects (env.ts) can name them without reaching into the parser.

export const CHART_TYPES = ['bar', 'line', 'area', 'pie', 'radar', 'radial'] as const;
export type ChartType = (typeof CHART_TYPES)[number];
export const VARIANTS = ['stacked', 'horizontal', 'donut'] as const;
export type Variant = (typeof VARIANTS)[number];

export const MAX_SERIES = 6;

export interface SeriesSpec {
  name: string;
  values: Array<number | null>;
  total: string | null;
}

export interface ChartSpec {
  kind: 'chart';
  type: ChartType;
  title: string;
  labels: string[];
  series: SeriesSpec[];
  description: string | null;
  variant: Variant | null;
  unit: string | null;
  /** The labels as UTC times when every label is an ISO date, else null. */
  dates: number[] | null;
}

export interface StatSpec {
  label: string;
  value: string;
  change: string | null;
  note: string | null;
}

export interface StatsSpec {
  kind: 'stats';
  items: StatSpec[];
}

export type OpenuiBlock = ChartSpec | StatsSpec;
export type OpenuiResult = { ok: true; block: OpenuiBlock } | { ok: false; error: string };
