// The live turn of each conversation, fed by the event router. A turn's events may come before
// the send's answer, and for a conversation the page did not start a turn in: the first event
// opens the turn.
import { CHAT_EVENTS, events, type Payload } from '../events/router';
import { applyTurnEvent, isClosed, newTurn, type LiveTurn } from './liveTurn';

const TURN_EVENTS = CHAT_EVENTS.filter((e) => e !== 'conversation-updated');

class LiveTurns {
  // Raw, not deep: each event gives a new turn that keeps every unchanged part as it was, so a
  // card whose call did not change sees the same object and is not rendered again. A deep proxy
  // would wrap every part anew and touch all of them on each event.
  turns = $state.raw<Record<string, LiveTurn>>({});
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
    this.turns = { ...this.turns, [id]: next };
    if (isClosed(next)) for (const l of this.closedListeners) l(next);
  }

  /** Opens the turn before the send goes out, so that no early event is lost. */
  start(conversationId: string, userMessageId: string | null): void {
    this.turns = { ...this.turns, [conversationId]: newTurn(conversationId, userMessageId) };
  }

  running(conversationId: string): boolean {
    const t = this.turns[conversationId];
    return !!t && !isClosed(t);
  }

  drop(conversationId: string): void {
    if (!(conversationId in this.turns)) return;
    const { [conversationId]: _dropped, ...rest } = this.turns;
    this.turns = rest;
  }

  onClosed(l: (t: LiveTurn) => void): () => void {
    this.closedListeners.add(l);
    return () => this.closedListeners.delete(l);
  }
}

export const liveTurns = new LiveTurns();
