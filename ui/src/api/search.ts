import { invoke } from '../bridge/bridge';
import type { ChatSearchResults } from './types';

export const SEARCH_LIMIT = 20;

/** One page of hits: the messages from `offset` on, best first, with the matching chats. */
export const searchChatHistory = (query: string, offset = 0) =>
  invoke<ChatSearchResults>('search_chat_history', { query, limit: SEARCH_LIMIT, offset });

/**
 * How many messages match `query`, of which `known` are already seen (a full first page). An
 * answer counts only the hits it holds, so the number is found where the hits end: one hit at a
 * time at offsets that double until one is past the last, then halving the gap. That takes about
 * twice as many asks as the count has binary digits, each for a single excerpt.
 */
export async function countMatches(query: string, known: number): Promise<number> {
  const has = async (offset: number) =>
    (await invoke<ChatSearchResults>('search_chat_history', { query, limit: 1, offset })).messages.length > 0;
  // Hits [0, found) exist; the hit at `past` does not.
  let found = known;
  let past: number;
  for (let step = Math.max(known, 1); ; step *= 2) {
    const at = found + step - 1;
    if (!(await has(at))) {
      past = at;
      break;
    }
    found = at + 1;
  }
  while (found < past) {
    const mid = Math.floor((found + past) / 2);
    if (await has(mid)) found = mid + 1;
    else past = mid;
  }
  return found;
}
