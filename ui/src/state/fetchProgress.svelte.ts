// The live search and fetch progress of each message, by the message's id.
import { events } from '../events/router';
import { foldProgress, PROGRESS_EVENTS, type MessageProgress } from './fetchProgress';

class FetchProgress {
  byMessage = $state<Record<string, MessageProgress>>({});
  constructor() {
    events.on(PROGRESS_EVENTS, (e, p) => {
      const id = p.message_id;
      if (typeof id !== 'string') return;
      const prev = this.byMessage[id] ?? { search: null, fetch: null };
      const next = foldProgress(prev, e, p);
      if (next !== prev) this.byMessage[id] = next;
    });
  }
  of(messageId: string | null | undefined): MessageProgress | undefined {
    return messageId ? this.byMessage[messageId] : undefined;
  }
}

export const fetchProgress = new FetchProgress();
