// Why a tool call ran without a question, as the permission gate said when it let the call through
// ("tool-call-allowed": a command kept in the sandbox, a grant of this session, the mode).
// Kept with the call, by the ids it is known by, while the page is open.
import { events } from '../events/router';

const str = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

class GateReasons {
  private byConversation = new Map<string, Map<string, string>>();
  /** Bumped on every change, so that cards read again. */
  version = $state(0);

  constructor() {
    events.on('tool-call-allowed', (_e, p) => {
      const conv = str(p.conversation_id);
      const call = str(p.tool_call_id);
      const reason = str(p.reason);
      if (conv === null || !call || !reason) return;
      let m = this.byConversation.get(conv);
      if (!m) this.byConversation.set(conv, (m = new Map()));
      m.set(call, reason);
      this.version++;
    });
  }

  /** The reason the call known by one of `ids` needed no question; null when none was given. */
  forCall(conv: string, ids: readonly (string | null | undefined)[]): string | null {
    void this.version;
    const m = this.byConversation.get(conv);
    if (!m) return null;
    for (const id of ids) if (id && m.has(id)) return m.get(id)!;
    return null;
  }
}

export const gateReasons = new GateReasons();
