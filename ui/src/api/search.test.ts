import { expect, test, vi } from 'vitest';
import { COUNT_BOUND, countLabel, countMatches, moreLabel } from './search';

const asks = vi.hoisted(() => [] as { command: string; args: Record<string, unknown>; answer: unknown }[]);
vi.mock('../bridge/bridge', () => ({
  invoke: async (command: string, args: Record<string, unknown>) => {
    const next = asks.find((a) => !a.command);
    if (!next) throw new Error('unexpected ask');
    Object.assign(next, { command, args });
    return next.answer;
  },
}));
const answering = (answer: unknown) => asks.push({ command: '', args: {}, answer });

test('a count is one bounded ask, read from the answer; an answer without one is refused', async () => {
  answering({ messages: [], conversations: [], total_message_count: 0, search_time_ms: 1,
    match_count: COUNT_BOUND, match_count_bounded: true });
  expect(await countMatches('tide')).toEqual({ count: COUNT_BOUND, bounded: true });
  expect(asks).toEqual([expect.objectContaining({ command: 'search_chat_history', args: { query: 'tide', countLimit: COUNT_BOUND } })]);
  // An answer of hits alone counts nothing: the count is not taken from its page.
  answering({ messages: [{}], conversations: [], total_message_count: 1, search_time_ms: 1 });
  await expect(countMatches('tide')).rejects.toThrow();
});

test.each([
  // shown, count (null: not known yet), bounded, heading, button
  [20, null, false, '20 or more', 'Show more'],
  [20, 60, false, '20 of 60', 'Show 20 more'],
  [40, 50, false, '40 of 50', 'Show 10 more'],
  [60, 60, false, '60', null],
  [3, 3, false, '3', null],
  [0, 0, false, '0', null],
  [20, 1000, true, '20 of 1,000+', 'Show 20 more'],
  [980, 1000, true, '980 of 1,000+', 'Show 20 more'],
  [1000, 1000, true, '1,000 or more', 'Show more'],
  [1020, 1000, true, '1,020 or more', 'Show more'],
  [20, 1500, false, '20 of 1,500', 'Show 20 more'],
])('%i shown of %s (bounded: %s) read "%s", with %s', (shown, count, bounded, heading, button) => {
  const total = count === null ? null : { count, bounded };
  expect(countLabel(shown, total)).toBe(heading);
  expect(moreLabel(shown, total)).toBe(button);
});
