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

// A time's first 19 characters, to the second, when it is written in UTC as the back end and the
// page write it ("2026-03-10T11:00:00.123456789+00:00", "...Z"): such texts order as their times
// do, so a chat is held against its day's bounds, written the same way, without being read as a
// date. Null for any other form (another offset, no seconds, an hour of 25, not a time), which is
// read as a date.
function utcSeconds(t: unknown): string | null {
  if (typeof t !== 'string' || t.length < 20) return null;
  for (let i = 0; i < 19; i++) {
    const ch = t.charCodeAt(i);
    const want = i === 4 || i === 7 ? 45 /* - */ : i === 10 ? 84 /* T */ : i === 13 || i === 16 ? 58 /* : */ : -1;
    if (want < 0 ? ch < 48 || ch > 57 : ch !== want) return null;
  }
  if (t[11] > '2' || (t[11] === '2' && t[12] > '3') || t[14] > '5' || t[17] > '5') return null;
  let i = 19;
  if (t[i] === '.') while (++i < t.length && t.charCodeAt(i) >= 48 && t.charCodeAt(i) <= 57);
  if (i === 20) return null;
  const zone = t.length - i;
  if (!(zone === 1 ? t[i] === 'Z' : zone === 6 && t.endsWith('+00:00'))) return null;
  return t.slice(0, 19);
}

// The time a text names, as Date.parse reads it, but NaN for a date past its month's end
// ("2026-02-30"), which engines differ on: one reads it as a time days later, another as none.
// Such a date names no day, so it is listed as a text that is not a time is, in every engine.
function timeOf(t: unknown): number {
  if (typeof t !== 'string') return NaN;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(t);
  if (m) {
    const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
    const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
    if (day > (month === 2 && leap ? 29 : MONTH_DAYS[month - 1] ?? 31)) return NaN;
  }
  return Date.parse(t);
}
const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

const newestFirst = (a: Dated, b: Dated) =>
  a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : a.id < b.id ? 1 : -1;

export function groupByDay<T extends Dated>(list: T[], now: Date = new Date()): DayGroup<T>[] {
  // The back end lists them newest first already: a sort is only made when they are not.
  let sorted = list;
  for (let i = 1; i < list.length; i++) {
    if (newestFirst(list[i - 1], list[i]) > 0) {
      sorted = [...list].sort(newestFirst);
      break;
    }
  }
  const today = dayKey(now);
  const y = new Date(now);
  y.setDate(y.getDate() - 1);
  const yesterday = dayKey(y);
  const groups: DayGroup<T>[] = [];
  // The list may hold thousands: a chat's time is held against the bounds of the local day of
  // the chat before it, as texts, and is read as a date only when it falls outside them (once a
  // day) or is not written in UTC. A day's name is worked out once, as its first chat comes.
  const labels = new Map<string, string>([[today, 'Today'], [yesterday, 'Yesterday']]);
  // One formatter for the call: making one costs far more than using it, and a toLocaleDateString
  // makes one each time, for each of hundreds of days. Not kept past the call, as the time zone
  // it is made in may change.
  const dates = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
  let from = Infinity;
  let until = -Infinity;
  let fromText = '~';
  let untilText = '';
  let fromDate = '~';
  let untilDate = '~';
  let current = null as DayGroup<T> | null;
  for (const c of sorted) {
    const text = utcSeconds(c.updated_at);
    // The date is checked too: it is that of one of the bounds, so a day of February 30, whose
    // text may lie between them, is read as a date, as it would be without this path.
    const held = text === null ? inside(timeOf(c.updated_at), from, until)
      : text >= fromText && text < untilText && (text.startsWith(fromDate) || text.startsWith(untilDate));
    if (current && held) {
      current.items.push(c);
      continue;
    }
    const d = new Date(timeOf(c.updated_at));
    const key = dayKey(d);
    let label = labels.get(key);
    if (label === undefined) {
      label = Number.isNaN(d.getTime()) ? 'Invalid Date' : dates.format(d);
      labels.set(key, label);
    }
    const start = new Date(d.getFullYear(), d.getMonth(), d.getDate());
    const end = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);
    from = start.getTime();
    until = end.getTime();
    fromText = bound(start) ?? '~';
    untilText = bound(end) ?? '';
    fromDate = fromText.slice(0, 10);
    untilDate = untilText.slice(0, 10) || '~';
    if (current?.label !== label) groups.push((current = { label, items: [] }));
    current!.items.push(c);
  }
  return groups;
}

// A day's bound in the form utcSeconds gives; null for one that has none (a time that is not one,
// a year past 9999), whose chats are then each read as a date.
function bound(d: Date): string | null {
  if (Number.isNaN(d.getTime())) return null;
  const iso = d.toISOString();
  return iso.length === 24 ? iso.slice(0, 19) : null;
}

const inside = (t: number, from: number, until: number) => t >= from && t < until;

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
  const d = new Date(timeOf(iso));
  if (Number.isNaN(d.getTime())) return { short: '', full: '' };
  const f = format();
  const time = f.time.format(d);
  const full = f.full.format(d);
  if (dayKey(d) === dayKey(now)) return { short: time, full };
  const date = (d.getFullYear() === now.getFullYear() ? f.day : f.date).format(d);
  return { short: `${date}, ${time}`, full };
}
