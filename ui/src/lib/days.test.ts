import { afterEach, describe, expect, it, vi } from 'vitest';
import { groupByDay, messageTime } from './days';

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

// The day a chat is listed under is the user's local day: each case is read in its time zone.
describe('groupByDay in the local day', () => {
  const cases: { what: string; tz: string; now: string; chats: [string, string | undefined][]; days: [string, string][] }[] = [
    { what: 'midnight in UTC, in the back end\'s form and the page\'s', tz: 'UTC', now: '2026-03-10T12:00:00Z',
      chats: [['a', '2026-03-10T00:00:00.000000000+00:00'], ['b', '2026-03-09T23:59:59.999999999+00:00'], ['c', '2026-03-09T00:00:00Z'],
        ['d', '2026-03-08T23:59:59Z']],
      days: [['Today', 'a'], ['Yesterday', 'bc'], ['2026-03-08', 'd']] },
    { what: 'the night the clocks go forward', tz: 'America/New_York', now: '2026-03-08T16:00:00Z',
      chats: [['a', '2026-03-09T04:00:00+00:00'], ['b', '2026-03-09T03:59:59+00:00'], ['c', '2026-03-08T06:59:59+00:00'],
        ['d', '2026-03-08T05:00:00+00:00'], ['e', '2026-03-08T04:59:59.999+00:00']],
      days: [['2026-03-09', 'a'], ['Today', 'bcd'], ['Yesterday', 'e']] },
    { what: 'the night the clocks go back: a day of 25 hours', tz: 'America/New_York', now: '2026-11-01T17:00:00Z',
      chats: [['a', '2026-11-02T05:00:00Z'], ['b', '2026-11-02T04:59:59Z'], ['c', '2026-11-01T05:30:00Z'], ['d', '2026-11-01T04:00:00Z'],
        ['e', '2026-11-01T03:59:59Z']],
      days: [['2026-11-02', 'a'], ['Today', 'bcd'], ['Yesterday', 'e']] },
    { what: 'a zone half an hour off', tz: 'Asia/Kolkata', now: '2026-03-10T06:30:00Z',
      chats: [['a', '2026-03-09T18:30:00+00:00'], ['b', '2026-03-09T18:29:59+00:00'], ['c', '2026-03-08T18:30:00+00:00']],
      days: [['Today', 'a'], ['Yesterday', 'bc']] },
    { what: 'a zone 13 hours 45 ahead, its day over two dates of UTC', tz: 'Pacific/Chatham', now: '2026-03-10T00:00:00Z',
      chats: [['a', '2026-03-10T10:15:00Z'], ['b', '2026-03-10T10:14:59Z'], ['c', '2026-03-09T23:59:59Z'], ['d', '2026-03-09T10:15:00Z'],
        ['e', '2026-03-09T10:14:59Z']],
      days: [['2026-03-11', 'a'], ['Today', 'bcd'], ['Yesterday', 'e']] },
    { what: 'times written with another offset', tz: 'UTC', now: '2026-03-10T12:00:00Z',
      chats: [['a', '2026-03-10T05:30:00+05:30'], ['b', '2026-03-10T05:29:59+05:30'], ['c', '2026-03-09T19:00:00-05:00']],
      days: [['Today', 'a'], ['Yesterday', 'b'], ['Today', 'c']] },
    { what: 'times that are not, or are missing', tz: 'UTC', now: '2026-03-10T12:00:00Z',
      chats: [['a', 'not a time'], ['b', '2026-03-10T25:00:00Z'], ['c', '2026-03-10T11:00:00Z'], ['d', '2026-03-10T10:00:60Z'],
        ['e', '2026-03-10T09:00:00.Z'], ['f', '2026-02-30T10:00:00Z'], ['g', ''], ['z', undefined]],
      // With no time to order it by, a chat is ordered by its id alone. February 30 is no day.
      days: [['Invalid Date', 'zab'], ['Today', 'c'], ['Invalid Date', 'defg']] },
    // Between the bounds of March 1 in Tokyo (February 28 15:00 to March 1 15:00 in UTC) as
    // texts, with a date that is neither bound's: a date past its month's end, read as no time.
    { what: 'a day that does not exist, written between the bounds of a day', tz: 'Asia/Tokyo', now: '2026-03-01T03:00:00Z',
      chats: [['a', '2026-03-01T01:00:00Z'], ['b', '2026-02-30T10:00:00Z'], ['c', '2026-02-29T23:00:00+00:00'],
        ['d', '2026-02-28T15:00:00Z'], ['e', '2026-02-28T14:59:59Z']],
      days: [['Today', 'a'], ['Invalid Date', 'bc'], ['Today', 'd'], ['Yesterday', 'e']] },
    { what: 'February 29 of a leap year is a day', tz: 'Asia/Tokyo', now: '2028-03-01T03:00:00Z',
      chats: [['a', '2028-03-01T01:00:00Z'], ['b', '2028-02-30T10:00:00Z'], ['c', '2028-02-29T15:00:00Z'], ['d', '2028-02-29T10:00:00Z']],
      days: [['Today', 'a'], ['Invalid Date', 'b'], ['Today', 'c'], ['Yesterday', 'd']] },
  ];

  for (const { what, tz, now, chats, days } of cases) {
    it(`${what} (${tz})`, () => {
      vi.stubEnv('TZ', tz);
      const list = chats.map(([id, updated_at]) => ({ id, updated_at: updated_at as string }));
      const label = (day: string) => {
        if (!/^\d{4}-/.test(day)) return day;
        const [y, m, d] = day.split('-').map(Number);
        return new Date(y, m - 1, d).toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
      };
      const got = groupByDay(list, new Date(now)).map((g) => [g.label, g.items.map((c) => c.id).join('')]);
      expect(got).toEqual(days.map(([day, ids]) => [label(day), ids]));
      // Given in another order, the same days.
      expect(groupByDay([...list].reverse(), new Date(now)).map((g) => [g.label, g.items.map((c) => c.id).join('')])).toEqual(got);
    });
  }
  afterEach(() => void vi.unstubAllEnvs());
});

describe('messageTime', () => {
  it('shows no time for a date that does not exist, as for a text that is no time', () => {
    const now = new Date('2026-03-10T12:00:00Z');
    for (const t of ['2026-02-30T10:00:00Z', '2026-04-31T10:00:00+00:00', 'not a time'])
      expect(messageTime(t, now), t).toEqual({ short: '', full: '' });
    for (const t of ['2028-02-29T10:00:00Z', '2026-03-31T10:00:00Z']) expect(messageTime(t, now).full, t).not.toBe('');
  });
});
