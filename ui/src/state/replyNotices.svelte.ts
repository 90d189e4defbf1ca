// The error a saved reply ended with (an error after part of the answer), as its "chat-complete"
// carried it, by the reply's id. The program keeps them, so that any page that opens the chat
// shows them, also after a restart.
import { listReplyNotices } from '../api/pending';
import { events } from '../events/router';
import { ConversationRecords } from './conversationRecords.svelte';

const str = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

class ReplyNotices {
  private records = new ConversationRecords(listReplyNotices);

  constructor() {
    events.on('chat-complete', (_e, p) => {
      const conv = str(p.conversation_id);
      const message = p.message && typeof p.message === 'object' ? (p.message as Record<string, unknown>) : null;
      const id = message && str(message.id);
      const notice = str(p.error);
      if (conv && id && notice) this.records.keep(conv, id, notice);
    });
  }

  /** The notice the saved reply `messageId` of the chat ended with; null when none. */
  of(conv: string | null, messageId: string): string | null {
    return conv ? this.records.of(conv, [messageId]) : null;
  }
}

export const replyNotices = new ReplyNotices();
