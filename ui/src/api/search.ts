import { invoke } from '../bridge/bridge';
import type { ChatSearchResults } from './types';

export const SEARCH_LIMIT = 20;
/**
 * Matches are counted this far and no further: past it the heading says "1,000+". A count reads
 * every match up to its bound, so the bound keeps it quick in the largest history.
 */
export const COUNT_BOUND = 1000;

/** How many messages match: `count`, or more than it when `bounded`. */
export interface MatchCount {
  count: number;
  bounded: boolean;
}

/** Hits from `offset` on, best first, `limit` of them, with the matching chats. */
export const searchChatHistory = (query: string, offset = 0, limit = SEARCH_LIMIT) =>
  invoke<ChatSearchResults>('search_chat_history', { query, limit, offset });

/** How many messages match `query`, counted up to COUNT_BOUND: one ask, without hits. */
export async function countMatches(query: string): Promise<MatchCount> {
  const r = await invoke<{ match_count?: unknown; match_count_bounded?: unknown }>('search_chat_history',
    { query, countLimit: COUNT_BOUND });
  if (typeof r?.match_count !== 'number' || typeof r.match_count_bounded !== 'boolean') {
    throw new Error('the search answered no count');
  }
  return { count: r.match_count, bounded: r.match_count_bounded };
}

const figure = (n: number) => n.toLocaleString('en-US');

/**
 * The heading's count of `shown` hits: "20 of 60", "60" once all are shown, "20 of 1,000+" where
 * the count stopped at its bound, and "20 or more" while it is not known.
 */
export function countLabel(shown: number, total: MatchCount | null): string {
  if (total === null || (total.bounded && shown >= total.count)) return `${figure(shown)} or more`;
  if (total.bounded) return `${figure(shown)} of ${figure(total.count)}+`;
  return total.count > shown ? `${figure(shown)} of ${figure(total.count)}` : figure(total.count);
}

/**
 * The button for the next page, or null when every hit is shown: it names how many it brings
 * where the count tells, and a full last page is otherwise all that says more may match.
 */
export function moreLabel(shown: number, total: MatchCount | null): string | null {
  const left = total ? total.count - shown : 0;
  if (total && !total.bounded) return left > 0 ? `Show ${Math.min(SEARCH_LIMIT, left)} more` : null;
  if (left >= SEARCH_LIMIT) return `Show ${SEARCH_LIMIT} more`;
  return shown > 0 && shown % SEARCH_LIMIT === 0 ? 'Show more' : null;
}
