// How many chats use what is about to be deleted, in the words of the question that asks.
import { LOOKUP_LIMIT } from '../../api/conversations';

/** "Used in 3 chats." for the ids a look-up answered; the look-up stops at its limit. */
export function usedIn(ids: readonly string[] | null): string {
  if (ids === null) return '';
  const n = ids.length;
  if (n === 0) return 'No chat uses it.';
  if (n >= LOOKUP_LIMIT) return `Used in ${LOOKUP_LIMIT} or more chats.`;
  return `Used in ${n} ${n === 1 ? 'chat' : 'chats'}.`;
}

/** The ids `lookup` answers, or null when it fails: the question is then asked without a count. */
export async function usingChats(lookup: () => Promise<string[]>): Promise<string[] | null> {
  try {
    return await lookup();
  } catch {
    return null;
  }
}

/**
 * The question's text with the count after it, and `fate`, what becomes of the chats that use
 * it, unless the look-up found none.
 */
export const withUse = (message: string, ids: readonly string[] | null, fate = '') =>
  [message, usedIn(ids), ids?.length === 0 ? '' : fate].filter(Boolean).join(' ');
