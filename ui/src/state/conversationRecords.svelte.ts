// Short texts the program keeps for a chat's calls or messages (why a call ran unasked, the
// error a saved reply ended with), by the id they belong to. A chat's are read from the program
// the first time one of them is asked for (a reload, another window, a restart show them too),
// and again after events were lost; the events of the turns that run now add theirs.
import { onEventsMissed } from '../events/resync';

const text = (v: unknown): string | null => (typeof v === 'string' && v ? v : null);

export class ConversationRecords {
  private byConversation = new Map<string, Map<string, string>>();
  /** The chats whose records were asked of the program. */
  private asked = new Set<string>();
  /** Bumped on every change, so that views read again. */
  version = $state(0);

  constructor(private readonly read: (conversationId: string) => Promise<unknown>) {
    onEventsMissed(() => {
      const known = [...this.asked];
      this.asked.clear();
      for (const conv of known) this.ask(conv);
    });
  }

  /** What an event said for `id` of the chat. */
  keep(conv: string, id: string, value: string): void {
    if (this.put(conv, id, value)) this.version++;
  }

  private put(conv: string, id: string, value: string): boolean {
    let m = this.byConversation.get(conv);
    if (!m) this.byConversation.set(conv, (m = new Map()));
    if (m.get(id) === value) return false;
    m.set(id, value);
    return true;
  }

  /** Asks the program for the chat's records, once; what it answers joins what events said. */
  private ask(conv: string): void {
    if (this.asked.has(conv)) return;
    this.asked.add(conv);
    this.read(conv).then((all) => {
      if (!all || typeof all !== 'object' || Array.isArray(all)) return;
      let changed = false;
      for (const [id, value] of Object.entries(all as Record<string, unknown>)) {
        const v = text(value);
        if (id && v) changed = this.put(conv, id, v) || changed;
      }
      if (changed) this.version++;
    }, () => this.asked.delete(conv));
  }

  /** The record of the first of `ids` the chat has one for; null when none. */
  of(conv: string, ids: readonly (string | null | undefined)[]): string | null {
    void this.version;
    // Read when first asked for; the answer comes after this render, which reads again then.
    this.ask(conv);
    const m = this.byConversation.get(conv);
    if (!m) return null;
    for (const id of ids) if (id && m.has(id)) return m.get(id)!;
    return null;
  }
}
