// The live turn of each conversation, fed by the event router. A turn's events may come before
// the send's answer, and for a conversation the page did not start a turn in: the first event
// opens the turn.
import { CHAT_EVENTS, events, type Payload } from '../events/router';
import { applyTurnEvent, isClosed, newTurn, type LiveTurn } from './liveTurn';

const TURN_EVENTS = CHAT_EVENTS.filter((e) => e !== 'conversation-updated');

class LiveTurns {
  turns = $state<Record<string, LiveTurn>>({});
  private closedListeners = new Set<(t: LiveTurn) => void>();

  constructor() {
    events.on(TURN_EVENTS, (event, p) => this.apply(event, p));
  }

  apply(event: string, p: Payload): void {
    const id = p.conversation_id;
    if (typeof id !== 'string') return;
    let turn = this.turns[id];
    if (!turn || isClosed(turn)) {
      // A closing event with no turn open has nothing to close; a stopped notice neither.
      if (event === 'generation-stopped') return;
      turn = newTurn(id);
    }
    const next = applyTurnEvent(turn, event, p);
    this.turns[id] = next;
    if (isClosed(next)) for (const l of this.closedListeners) l(next);
  }

  /** Opens the turn before the send goes out, so that no early event is lost. */
  start(conversationId: string, userMessageId: string | null): void {
    this.turns[conversationId] = newTurn(conversationId, userMessageId);
  }

  running(conversationId: string): boolean {
    const t = this.turns[conversationId];
    return !!t && !isClosed(t);
  }

  drop(conversationId: string): void {
    delete this.turns[conversationId];
  }

  onClosed(l: (t: LiveTurn) => void): () => void {
    this.closedListeners.add(l);
    return () => this.closedListeners.delete(l);
  }
}

export const liveTurns = new LiveTurns();
