// Conversations grouped by the local day of their last change, newest first.

/** What grouping needs of a conversation. */
interface Dated {
  id: string;
  updated_at: string;
}

export interface DayGroup<T extends Dated> {
  label: string;
  items: T[];
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${d.getMonth() + 1}-${d.getDate()}`;
}

export function groupByDay<T extends Dated>(list: T[], now: Date = new Date()): DayGroup<T>[] {
  const sorted = [...list].sort((a, b) =>
    a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : a.id < b.id ? 1 : -1,
  );
  const today = dayKey(now);
  const y = new Date(now);
  y.setDate(y.getDate() - 1);
  const yesterday = dayKey(y);
  const groups: DayGroup<T>[] = [];
  // The list may hold thousands: a chat's time is read as a number and held against the bounds of
  // the day before it, and a day's name is worked out once, as its first chat comes.
  const labels = new Map<string, string>([[today, 'Today'], [yesterday, 'Yesterday']]);
  let from = Infinity;
  let until = -Infinity;
  let current = null as DayGroup<T> | null;
  for (const c of sorted) {
    const t = Date.parse(c.updated_at);
    if (!(t >= from && t < until) || !current) {
      const d = new Date(t);
      const key = dayKey(d);
      let label = labels.get(key);
      if (label === undefined) {
        label = d.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
        labels.set(key, label);
      }
      const start = new Date(d.getFullYear(), d.getMonth(), d.getDate());
      from = start.getTime();
      until = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
      if (current?.label !== label) groups.push((current = { label, items: [] }));
    }
    current.items.push(c);
  }
  return groups;
}

// Made once: a formatter costs far more to make than to use, and a chat draws a time in every
// reply's header.
let formats: Record<'time' | 'full' | 'day' | 'date', Intl.DateTimeFormat> | null = null;
const format = () => (formats ??= {
  time: new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }),
  full: new Intl.DateTimeFormat(undefined, { dateStyle: 'long', timeStyle: 'short' }),
  day: new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' }),
  date: new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' }),
});

/**
 * When a message was written, as its header shows it: the time of day for today's, with the date
 * for older ones; `full` says both, for its title.
 */
export function messageTime(iso: string, now: Date = new Date()): { short: string; full: string } {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return { short: '', full: '' };
  const f = format();
  const time = f.time.format(d);
  const full = f.full.format(d);
  if (dayKey(d) === dayKey(now)) return { short: time, full };
  const date = (d.getFullYear() === now.getFullYear() ? f.day : f.date).format(d);
  return { short: `${date}, ${time}`, full };
}
