import { describe, expect, test } from 'vitest';
import { chatRows, drawnDays } from './chatRows';
import type { DayGroup } from './days';

const chat = (id: string) => ({ id, updated_at: '2026-03-10T11:00:00Z' });
const day = (label: string, ...ids: string[]): DayGroup<ReturnType<typeof chat>> => ({ label, items: ids.map(chat) });
const indexOf = (rows: { key: string }[]) => new Map(rows.map((r, i) => [r.key, i]));

describe('the chat list rows', () => {
  test('two days of one name get keys of their own', () => {
    const rows = chatRows([day('Today', 'a'), day('March 9', 'b'), day('Today', 'c')]);
    const keys = rows.map((r) => r.key);
    expect(new Set(keys).size).toBe(keys.length);
    expect(rows.filter((r) => r.kind === 'day').length).toBe(3);
  });

  test('a window still holding the rows of the list before a rename draws each day once', () => {
    // Before: "far" was the last chat of an older day. Renamed, it is today's first; the window
    // still lists the old order for a moment.
    const groups = [day('Today', 'far', 'a'), day('March 1', 'b', 'c')];
    const rows = chatRows(groups);
    const stale = ['day:0:Today', 'a', 'day:0:March 1', 'b', 'c', 'far'].map((key) => ({ key }));
    const days = drawnDays(stale, rows, indexOf(rows), groups);
    expect(days.map((d) => d.key)).toEqual(['day:0:Today', 'day:0:March 1']);
    expect(days[0].chats.map((c) => c.c.id)).toEqual(['far', 'a']);
    expect(days[0].chats.map((c) => c.at)).toEqual([1, 2]);
    expect(days[1].chats.map((c) => c.c.id)).toEqual(['b', 'c']);
  });

  test('rows of a list that has since lost them are not drawn', () => {
    const groups = [day('Today', 'a')];
    const rows = chatRows(groups);
    const days = drawnDays([{ key: 'day:0:Today' }, { key: 'gone' }, { key: 'a' }], rows, indexOf(rows), groups);
    expect(days).toHaveLength(1);
    expect(days[0].chats.map((c) => c.c.id)).toEqual(['a']);
  });
});
