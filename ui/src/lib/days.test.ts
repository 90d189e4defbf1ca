import { describe, expect, it } from 'vitest';
import { groupByDay } from './days';

const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m, d, h, min).toISOString();
const now = new Date(2026, 2, 10, 12);

describe('groupByDay', () => {
  it('groups by the local day, newest first, across midnight and months', () => {
    const chats = [
      { id: 'a', updated_at: at(2026, 2, 10, 0, 0) },
      { id: 'b', updated_at: at(2026, 2, 9, 23, 59) },
      { id: 'c', updated_at: at(2026, 2, 10, 11) },
      { id: 'd', updated_at: at(2026, 1, 28, 8) },
      { id: 'e', updated_at: at(2026, 2, 9, 0, 0) },
      { id: 'f', updated_at: at(2026, 1, 27, 23) },
      { id: 'g', updated_at: 'not a time' },
    ];
    const groups = groupByDay(chats, now).map((g) => [g.label, g.items.map((c) => c.id).join('')]);
    const day = (m: number, d: number) => new Date(2026, m, d).toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
    // A time that cannot be read sorts as its text does, above the times.
    expect(groups).toEqual([['Invalid Date', 'g'], ['Today', 'ca'], ['Yesterday', 'be'], [day(1, 28), 'd'], [day(1, 27), 'f']]);
  });

  it('keeps every chat of thousands, each under its own day', () => {
    const chats = Array.from({ length: 5000 }, (_, i) => ({ id: String(i).padStart(5, '0'), updated_at: new Date(now.getTime() - i * 3600e3).toISOString() }));
    const groups = groupByDay(chats, now);
    expect(groups.flatMap((g) => g.items).map((c) => c.id)).toEqual(chats.map((c) => c.id));
    for (const g of groups.slice(1, -1)) {
      expect(g.items).toHaveLength(24);
      const days = new Set(g.items.map((c) => new Date(c.updated_at).toDateString()));
      expect(days.size).toBe(1);
    }
  });
});
