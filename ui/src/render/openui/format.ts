// How a chart's numbers and dates are written: a unit is either an ISO currency code, shown as
// that currency, or a suffix added to every value.

const CURRENCY = /^[A-Z]{3}$/;

export function isCurrency(unit: string | null): unit is string {
  if (unit === null || !CURRENCY.test(unit)) return false;
  try {
    new Intl.NumberFormat('en-US', { style: 'currency', currency: unit });
    return true;
  } catch {
    return false;
  }
}

/** A value with its unit; `compact` abbreviates large values, as on an axis ("$1.2M"). */
export function formatValue(value: number, unit: string | null, compact: boolean, locale?: string): string {
  const notation = compact ? ('compact' as const) : ('standard' as const);
  if (isCurrency(unit)) {
    return new Intl.NumberFormat(locale, {
      style: 'currency',
      currency: unit,
      notation,
      maximumFractionDigits: compact ? 1 : 2,
    }).format(value);
  }
  const number = new Intl.NumberFormat(locale, { notation, maximumFractionDigits: compact ? 1 : 2 }).format(value);
  if (unit === null || unit === '') return number;
  // A sign such as % or ° sticks to the number; a word such as ms stands apart.
  return /^[\p{L}]/u.test(unit) ? `${number} ${unit}` : `${number}${unit}`;
}

/** A UTC date as a reader expects it, with the year only when asked for. */
export function formatDate(time: number, withYear: boolean, locale?: string): string {
  return new Intl.DateTimeFormat(locale, {
    timeZone: 'UTC',
    month: 'short',
    day: 'numeric',
    ...(withYear ? { year: 'numeric' as const } : {}),
  }).format(time);
}
