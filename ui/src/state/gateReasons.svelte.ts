// Why a tool call ran without a question, as the permission gate said when it let the call through
// ("tool-call-allowed": a command kept in the sandbox, a grant of this session, the mode), by the
// ids the call is known by. The program keeps them, so that any page shows them.
import { listToolCallReasons } from '../api/pending';
import { events } from '../events/router';
import { ConversationRecords } from './conversationRecords.svelte';

const str = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

class GateReasons {
  private records = new ConversationRecords(listToolCallReasons);

  constructor() {
    events.on('tool-call-allowed', (_e, p) => {
      const conv = str(p.conversation_id);
      const call = str(p.tool_call_id);
      const reason = str(p.reason);
      if (conv === null || !call || !reason) return;
      this.records.keep(conv, call, reason);
    });
  }

  /** The reason the call known by one of `ids` needed no question; null when none was given. */
  forCall(conv: string, ids: readonly (string | null | undefined)[]): string | null {
    return this.records.of(conv, ids);
  }
}

export const gateReasons = new GateReasons();
