import type { FieldValue } from '../../state/elicitation';

// What was typed into a request's form, kept by request: the card moves between the chat and the
// panel shown over other screens, and the user's input goes with it. Kept apart from the card, so
// that the panel can drop old drafts without the card's code, which loads on demand.
export const drafts = new Map<string, Record<string, FieldValue>>();

/** Drops the typed input of requests no longer waiting. */
export function keepDrafts(waiting: Set<string>) {
  for (const id of drafts.keys()) if (!waiting.has(id)) drafts.delete(id);
}
