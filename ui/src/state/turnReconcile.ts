// Whether a running turn's reply is already saved, by the conversation's newest message as the
// back end has it. The page asks when it may have missed the turn's closing event: the saved
// reply is what that event would have shown.
import type { Message } from '../api/types';

/** A stored time as milliseconds; digits past the milliseconds are dropped, as not every engine reads them. */
function storedTime(at: string): number {
  return Date.parse(at.replace(/(\.\d{3})\d+/, '$1'));
}

/**
 * The saved reply of a turn that opened at `openedAt` (page time, in ms), given the newest
 * message of its conversation's branch; null while the turn has saved none. A turn the page
 * sent knows its user message, and its reply answers that message; any other turn (a
 * regeneration, one started elsewhere) counts a reply written after it opened.
 */
export function replySavedSince(newest: Message | undefined, userMessageId: string | null, openedAt: number): Message | null {
  if (!newest || newest.sender_type === 'user') return null;
  if (userMessageId) return newest.parent_id === userMessageId ? newest : null;
  return storedTime(newest.created_at) >= openedAt ? newest : null;
}
