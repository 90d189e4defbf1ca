import { expect, test, vi } from 'vitest';
import { countMatches } from './search';

// A history in which `total` messages match: the command answers the page it is asked for.
const world = vi.hoisted(() => ({ total: 0, asks: 0 }));
vi.mock('../bridge/bridge', () => ({
  invoke: async (_command: string, args: { limit: number; offset: number }) => {
    world.asks++;
    const n = Math.max(0, Math.min(args.limit, world.total - args.offset));
    const messages = Array.from({ length: n }, (_, i) => ({ message_id: `m${args.offset + i}` }));
    return { messages, conversations: [], total_message_count: n, search_time_ms: 1 };
  },
}));

test.each([
  [20, 20], [21, 20], [60, 20], [61, 20], [1000, 20], [12345, 20], [1, 1], [39, 20], [40, 20],
])('%i matching messages, %i of them known, are counted exactly', async (total, known) => {
  world.total = total;
  world.asks = 0;
  expect(await countMatches('tide', known)).toBe(total);
  // A few single hits, not every page: about two asks per binary digit.
  expect(world.asks).toBeLessThanOrEqual(2 * Math.ceil(Math.log2(total + 1)) + 2);
});
