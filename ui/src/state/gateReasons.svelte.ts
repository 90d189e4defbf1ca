// Why a tool call ran without a question, as the permission gate said when it let the call through
// ("tool-call-allowed": a command kept in the sandbox, a grant of this session, the mode).
// The program keeps them: a chat's are read the first time one of its calls is shown (a reload,
// another window, a restart show them too), and again after events were lost; the event adds
// those of the calls that run now.
import { listToolCallReasons } from '../api/pending';
import { onEventsMissed } from '../events/resync';
import { events } from '../events/router';

const str = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

class GateReasons {
  private byConversation = new Map<string, Map<string, string>>();
  /** The chats whose reasons were asked of the program. */
  private asked = new Set<string>();
  /** Bumped on every change, so that cards read again. */
  version = $state(0);

  constructor() {
    events.on('tool-call-allowed', (_e, p) => {
      const conv = str(p.conversation_id);
      const call = str(p.tool_call_id);
      const reason = str(p.reason);
      if (conv === null || !call || !reason) return;
      this.keep(conv, call, reason);
      this.version++;
    });
    onEventsMissed(() => {
      const known = [...this.asked];
      this.asked.clear();
      for (const conv of known) this.read(conv);
    });
  }

  private keep(conv: string, call: string, reason: string): void {
    let m = this.byConversation.get(conv);
    if (!m) this.byConversation.set(conv, (m = new Map()));
    m.set(call, reason);
  }

  /** Asks the program for the chat's reasons, once; what it answers joins what events said. */
  private read(conv: string): void {
    if (this.asked.has(conv)) return;
    this.asked.add(conv);
    listToolCallReasons(conv).then((all) => {
      if (!all || typeof all !== 'object' || Array.isArray(all)) return;
      let changed = false;
      for (const [call, reason] of Object.entries(all as Record<string, unknown>)) {
        const r = str(reason);
        if (!call || !r || this.byConversation.get(conv)?.get(call) === r) continue;
        this.keep(conv, call, r);
        changed = true;
      }
      if (changed) this.version++;
    }, () => this.asked.delete(conv));
  }

  /** The reason the call known by one of `ids` needed no question; null when none was given. */
  forCall(conv: string, ids: readonly (string | null | undefined)[]): string | null {
    void this.version;
    // Read when first shown; the answer comes after this render, which reads again then.
    this.read(conv);
    const m = this.byConversation.get(conv);
    if (!m) return null;
    for (const id of ids) if (id && m.has(id)) return m.get(id)!;
    return null;
  }
}

export const gateReasons = new GateReasons();
