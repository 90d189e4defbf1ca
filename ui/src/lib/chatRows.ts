// The chat list as its window draws it: each day's heading, then its chats, one row after
// another; and the rows the window has drawn, put back into their days.
import type { DayGroup } from './days';

interface Listed {
  id: string;
  updated_at: string;
}

export type ChatRow<T extends Listed> =
  | { kind: 'day'; key: string; group: number }
  | { kind: 'chat'; key: string; group: number; c: T; pos: number };

/** A drawn row, with `at` the place in the list of the row it now stands for. */
export interface DrawnAt<I> {
  item: I;
  at: number;
}

export interface DrawnDay<T extends Listed, I> {
  key: string;
  label: string;
  group: number;
  heading: DrawnAt<I> | null;
  size: number;
  chats: (DrawnAt<I> & { c: T; pos: number })[];
}

/** The list's rows. A day is keyed by its name and how many days of that name come before it:
 *  two days can bear one name (a time written in another offset sorts apart from its day), and
 *  a key must be unique. */
export function chatRows<T extends Listed>(groups: DayGroup<T>[]): ChatRow<T>[] {
  const seen = new Map<string, number>();
  return groups.flatMap((g, group): ChatRow<T>[] => {
    const n = seen.get(g.label) ?? 0;
    seen.set(g.label, n + 1);
    return [
      { kind: 'day', key: `day:${n}:${g.label}`, group },
      ...g.items.map((c, pos): ChatRow<T> => ({ kind: 'chat', key: c.id, group, c, pos })),
    ];
  });
}

/** The place of the heading of row `index`'s day. */
export function headingOf<T extends Listed>(rows: ChatRow<T>[], index: number): number {
  let at = index;
  while (at > 0 && rows[at]?.kind !== 'day') at--;
  return at;
}

/** The window's drawn items grouped by day, as the page lists them. An item is matched to its
 *  row by key: right after a change of the list, the window's items are still those of the list
 *  before it, for a moment, in its order. A chat that moved to another day (renamed far down, it
 *  goes to today's) is then drawn among its new day's rows, not as a second piece of its old one,
 *  and each row is measured as the row now at its place. */
export function drawnDays<T extends Listed, I extends { key: unknown }>(
  items: I[], rows: ChatRow<T>[], indexByKey: Map<string, number>, groups: DayGroup<T>[],
): DrawnDay<T, I>[] {
  const byGroup = new Map<number, DrawnDay<T, I>>();
  for (const item of items) {
    const at = indexByKey.get(item.key as string) ?? -1;
    const row = rows[at];
    if (!row) continue;
    let day = byGroup.get(row.group);
    if (!day) {
      const heading = rows[headingOf(rows, at)];
      day = { key: heading.key, label: groups[row.group].label, group: row.group, heading: null,
              size: groups[row.group].items.length, chats: [] };
      byGroup.set(row.group, day);
    }
    if (row.kind === 'day') day.heading = { item, at };
    else day.chats.push({ item, at, c: row.c, pos: row.pos });
  }
  const days = [...byGroup.values()].sort((a, b) => a.group - b.group);
  for (const day of days) day.chats.sort((a, b) => a.pos - b.pos);
  return days;
}
