// The error of each conversation's last failed turn, as the program holds it until the next
// turn there starts (also after a restart): read as the page starts and when it lost events,
// and kept in step by the turns the page sees. Any page that opens the chat shows the same.
import { listTurnFailures } from '../api/pending';
import { onEventsMissed } from '../events/resync';

class TurnFailures {
  private byConversation = $state<Record<string, string>>({});

  constructor() {
    onEventsMissed(() => void this.load());
  }

  /** Reads what the program holds, in place of what the page had. */
  async load(): Promise<void> {
    const all = await listTurnFailures().catch(() => null);
    if (all) this.take(all);
  }

  /** `all` as the program answered it: whatever is not a conversation's error text is left out. */
  take(all: unknown): void {
    if (!all || typeof all !== 'object' || Array.isArray(all)) return;
    const next: Record<string, string> = {};
    for (const [id, error] of Object.entries(all as Record<string, unknown>))
      if (typeof error === 'string' && error) next[id] = error;
    this.byConversation = next;
  }

  /** A turn of the conversation failed with `error`. */
  failed(conversationId: string, error: string): void {
    this.byConversation[conversationId] = error;
  }

  /** A turn started in the conversation: the program lets its last failure go. */
  started(conversationId: string): void {
    if (conversationId in this.byConversation) delete this.byConversation[conversationId];
  }

  of(conversationId: string): string | null {
    return this.byConversation[conversationId] ?? null;
  }
}

export const turnFailures = new TurnFailures();
