// The waiting cards as the page shows them, fed by the event router, and read from the back end
// as the page starts (a reload, another window) and again when events were lost.
import { listPendingRequests } from '../api/pending';
import { onEventsMissed } from '../events/resync';
import { events } from '../events/router';
import { CARD_EVENTS, CardBook, type Card } from './cards';

class Cards {
  private book = new CardBook();
  /** Bumped on every change, so that views re-read the book. */
  version = $state(0);

  constructor() {
    events.on(CARD_EVENTS, (event, p) => {
      if (this.book.apply(event, p)) this.version++;
    });
    onEventsMissed(() => void this.reload());
  }

  /** Shows the requests that wait for the user and the page did not hear of, and drops those that went. */
  async reload(): Promise<void> {
    const r = this.book.beginReload();
    const pending = await listPendingRequests().catch(() => null);
    if (this.book.finishReload(r, pending)) this.version++;
  }

  of(conversationId: string): Card[] {
    void this.version;
    return this.book.of(conversationId);
  }

  /** How many cards of this chat's own wait for the user (for the chat list's marker). */
  waiting(conversationId: string): number {
    void this.version;
    return this.book.count(conversationId);
  }

  /** Whether the call known by one of `ids` waits for the user's answer on a card of this chat. */
  waitsOn(conversationId: string, ids: readonly (string | null | undefined)[]): boolean {
    void this.version;
    return this.book.waitsOn(conversationId, ids);
  }

  /** Takes an answered card away at once; the back end sends no closing event for it. */
  remove(requestId: string, type: Card['type']): void {
    if (this.book.remove(requestId, type)) this.version++;
  }
}

export const cards = new Cards();
