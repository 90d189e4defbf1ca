// A time axis for charts over dated labels: the values are UTC midnights, the ticks fall on
// whole days, months or years (never between two days, which would repeat a day's label), and
// the step is the smallest that keeps the labels apart on the axis's width.
import { formatDate } from './format';

const DAY = 86_400_000;

export type DateUnit = 'day' | 'month' | 'year';

export interface DateAxis {
  min: number;
  max: number;
  unit: DateUnit;
  /** Tick values, ascending, each a UTC midnight inside [min, max]. */
  ticks: number[];
  label: (time: number) => string;
}

const DAY_STEPS = [1, 2, 7, 14];
const MONTH_STEPS = [1, 2, 3, 6];
const YEAR_STEPS = [1, 2, 5, 10, 25, 50, 100];

function dayTicks(min: number, max: number, step: number): number[] {
  const out: number[] = [];
  for (let t = Math.ceil(min / DAY) * DAY; t <= max; t += step * DAY) out.push(t);
  return out;
}

/** The first days of the months (counted from year 0) divisible by `step`, inside [min, max]. */
function monthTicks(min: number, max: number, step: number): number[] {
  const from = new Date(min);
  let m = from.getUTCFullYear() * 12 + from.getUTCMonth();
  if (Date.UTC(Math.floor(m / 12), m % 12, 1) < min) m += 1;
  m = Math.ceil(m / step) * step;
  const out: number[] = [];
  for (let t = Date.UTC(Math.floor(m / 12), m % 12, 1); t <= max; m += step, t = Date.UTC(Math.floor(m / 12), m % 12, 1)) {
    out.push(t);
  }
  return out;
}

/**
 * The axis over `dates` (UTC midnights, oldest first) with at most `maxTicks` ticks, or as few as
 * the widest step gives. A single date gets a day on either side, so that it stands in the middle.
 */
export function dateAxis(dates: number[], maxTicks: number): DateAxis {
  let min = Math.min(...dates);
  let max = Math.max(...dates);
  if (min === max) {
    min -= DAY;
    max += DAY;
  }
  const limit = Math.max(2, Math.floor(maxTicks));
  const spansYears = new Date(min).getUTCFullYear() !== new Date(max).getUTCFullYear();
  const month = new Intl.DateTimeFormat(undefined, { timeZone: 'UTC', month: 'short', ...(spansYears ? { year: 'numeric' as const } : {}) });
  const candidates: Array<[DateUnit, () => number[]]> = [
    ...DAY_STEPS.map((s): [DateUnit, () => number[]] => ['day', () => dayTicks(min, max, s)]),
    ...MONTH_STEPS.map((s): [DateUnit, () => number[]] => ['month', () => monthTicks(min, max, s)]),
    ...YEAR_STEPS.map((s): [DateUnit, () => number[]] => ['year', () => monthTicks(min, max, 12 * s)]),
  ];
  let unit: DateUnit = 'year';
  let ticks: number[] = [];
  for (const [u, make] of candidates) {
    const t = make();
    unit = u;
    ticks = t;
    // A month step over a few days would show no tick at all: a day step fits first there.
    if (t.length <= limit) break;
  }
  const label = (time: number): string =>
    unit === 'day' ? formatDate(time, spansYears)
      : unit === 'month' ? month.format(time)
        : String(new Date(time).getUTCFullYear());
  return { min, max, unit, ticks, label };
}

/** How many date labels fit side by side on an axis `width` pixels wide. */
export function ticksThatFit(width: number, withYear: boolean): number {
  return Math.floor(width / (withYear ? 96 : 64));
}
