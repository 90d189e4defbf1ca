// The live turn of each conversation, fed by the event router. A turn's events may come before
// the send's answer, and for a conversation the page did not start a turn in: the first event
// opens the turn.
import { listMessages } from '../api/messages';
import { listRunningGenerations, listTurnFailures } from '../api/pending';
import { CHAT_EVENTS, events, type Payload } from '../events/router';
import { onResync } from '../events/resync';
import { applyTurnEvent, isClosed, newTurn, type LiveTurn } from './liveTurn';
import { turnFailures } from './turnFailures.svelte';
import { replySavedSince } from './turnReconcile';

const TURN_EVENTS = CHAT_EVENTS.filter((e) => e !== 'conversation-updated');

/**
 * What a turn that ended unseen, with nothing saved, shows when the back end no longer has its
 * error either (it keeps the last failure of a number of conversations only).
 */
export const ENDED_UNSEEN = 'The reply ended while the page was not connected.';

/** Answer text longer than this (in characters) is shown at most every LONG_TEXT_INTERVAL ms. */
export const LONG_TEXT = 256 * 1024;
export const LONG_TEXT_INTERVAL = 100;
const textLength = (t: LiveTurn) => t.parts.reduce((n, p) => n + (p.kind === 'text' ? p.length : 0), 0);

class LiveTurns {
  // Raw, not deep: each event gives a new turn that keeps every unchanged part as it was, so a
  // card whose call did not change sees the same object and is not rendered again. A deep proxy
  // would wrap every part anew and touch all of them on each event.
  turns = $state.raw<Record<string, LiveTurn>>({});
  // Events can come many a frame (a stream, fifty tool calls): they are applied here at once and
  // shown once a frame; a turn that closes, opens or goes is shown at once.
  private latest: Record<string, LiveTurn> = {};
  private scheduled = false;
  private closedListeners = new Set<(t: LiveTurn) => void>();
  /** When each conversation's turn opened, in page time. */
  private openedAt: Record<string, number> = {};
  /** The turns the page opened whose command has not answered yet: the back end may not run them yet. */
  private asking = new Set<string>();

  constructor() {
    events.on(TURN_EVENTS, (event, p) => this.apply(event, p));
    onResync((missed) => void this.reconcile(missed));
  }

  apply(event: string, p: Payload): void {
    const id = p.conversation_id;
    if (typeof id !== 'string') return;
    let turn = this.latest[id];
    if (!turn || isClosed(turn)) {
      // A closing event with no turn open has nothing to close; a stopped notice neither.
      if (event === 'generation-stopped') return;
      turn = newTurn(id);
      this.openedAt[id] = Date.now();
      turnFailures.started(id);
    }
    const next = applyTurnEvent(turn, event, p);
    if (next === turn && this.latest[id] === turn) return;
    this.latest = { ...this.latest, [id]: next };
    if (next.status === 'error' && turn.status !== 'error') turnFailures.failed(id, next.notice ?? '');
    if (isClosed(next) || !(id in this.turns)) {
      this.publish();
      if (isClosed(next)) for (const l of this.closedListeners) l(next);
    } else if (!this.scheduled) {
      this.scheduled = true;
      const frame = () => requestAnimationFrame(() => {
        if (this.scheduled) this.publish();
      });
      // A very long answer costs the page a layout of its own on every frame it grows in, however
      // little came: it is shown a few times a second rather than every frame, so that the page
      // has time between those frames for everything else.
      if (textLength(next) > LONG_TEXT) setTimeout(frame, LONG_TEXT_INTERVAL);
      else frame();
    }
  }

  private publish(): void {
    this.scheduled = false;
    this.turns = this.latest;
  }

  /** Opens the turn before the send goes out, so that no early event is lost. */
  start(conversationId: string, userMessageId: string | null): void {
    this.latest = { ...this.latest, [conversationId]: newTurn(conversationId, userMessageId) };
    this.openedAt[conversationId] = Date.now();
    this.asking.add(conversationId);
    turnFailures.started(conversationId);
    this.publish();
  }

  /**
   * Opens the turns the program runs that the page knows nothing of (it has just started, or
   * was loaded again while they ran), so that they show as running, with their Stop. A turn of
   * which an event came first is left as that event made it. Each is known by the question it
   * answers when the conversation ends in one, so that its saved reply is known as its own.
   */
  async resume(): Promise<void> {
    const ids = await listRunningGenerations().catch(() => null);
    if (!Array.isArray(ids)) return;
    const fresh = ids.filter((id): id is string => typeof id === 'string' && !!id && !(id in this.latest));
    if (fresh.length === 0) return;
    const opened: Record<string, LiveTurn> = {};
    for (const id of fresh) {
      opened[id] = newTurn(id);
      this.openedAt[id] = Date.now();
    }
    this.latest = { ...this.latest, ...opened };
    this.publish();
    await Promise.all(fresh.map(async (id) => {
      const tail = await listMessages(id, 1).then((page) => page[page.length - 1], () => undefined);
      const now = this.latest[id];
      if (now !== opened[id] || tail?.sender_type !== 'user') return;
      this.latest = { ...this.latest, [id]: { ...now, userMessageId: tail.id } };
      this.publish();
    }));
  }

  /** The command that starts the turn the page opened answered: the back end has it from now on. */
  started(conversationId: string): void {
    this.asking.delete(conversationId);
  }

  /**
   * The back end runs no turn in the conversation (a stop found none), so a turn still shown as
   * running ended while its closing event was lost. A reply saved since it opened closes it as
   * its "chat-complete" would have; otherwise it closes as a stop that saved nothing does.
   */
  async notRunning(conversationId: string): Promise<void> {
    const t = this.latest[conversationId];
    if (!t || isClosed(t) || this.asking.has(conversationId)) return;
    const opened = this.openedAt[conversationId];
    await this.reconcile();
    const now = this.latest[conversationId];
    if (!now || isClosed(now) || this.openedAt[conversationId] !== opened) return;
    this.apply('chat-complete', { conversation_id: conversationId, message: null, cancelled: true });
  }

  /**
   * Ends the turns whose closing event the page missed: each running turn's conversation is read
   * again, and a reply saved since the turn opened closes it as its "chat-complete" would have.
   * With `missed` (events are known lost), the back end is also asked which turns still run: one
   * that does not, with no reply saved, ended in a failure or a stop the page never heard of,
   * and closes as a failure the user can retry, with the error its lost "chat-error" carried.
   */
  async reconcile(missed = false): Promise<void> {
    const running = Object.values(this.latest).filter((t) => !isClosed(t));
    if (running.length === 0) return;
    // A turn the page asked for may not be registered yet when the list is made.
    const asking = new Set(this.asking);
    // Asked before the messages are read: a turn that had ended by then had saved its reply.
    const stillRunning = missed
      ? await listRunningGenerations().then((ids) => new Set(ids), () => null)
      : null;
    // After the list: the back end keeps a turn's failure as it stops running it, so a turn not
    // listed as running has its failure here.
    const failures: Record<string, unknown> = stillRunning
      ? await listTurnFailures().then((f) => f ?? {}, () => ({}))
      : {};
    const failureOf = (id: string) => {
      const f = Object.hasOwn(failures, id) ? failures[id] : null;
      return typeof f === 'string' ? f : ENDED_UNSEEN;
    };
    await Promise.all(running.map(async (t) => {
      const id = t.conversationId;
      const opened = this.openedAt[id];
      const tail = await listMessages(id, 1).then((page) => page, () => null);
      const now = this.latest[id];
      // Closed, or replaced by another turn, while the read was out; or the read failed.
      if (!tail || !now || isClosed(now) || this.openedAt[id] !== opened) return;
      const saved = replySavedSince(tail[tail.length - 1], now.userMessageId, opened ?? 0);
      if (saved) this.apply('chat-complete', { conversation_id: id, message: saved, error: null });
      else if (stillRunning && !stillRunning.has(id) && !asking.has(id) && !this.asking.has(id))
        this.apply('chat-error', { conversation_id: id, error: failureOf(id) });
    }));
  }

  running(conversationId: string): boolean {
    void this.turns; // what was shown, for the caller's tracking; the answer is the latest
    const t = this.latest[conversationId];
    return !!t && !isClosed(t);
  }

  drop(conversationId: string): void {
    this.asking.delete(conversationId);
    if (!(conversationId in this.latest)) return;
    const { [conversationId]: _dropped, ...rest } = this.latest;
    this.latest = rest;
    this.publish();
  }

  onClosed(l: (t: LiveTurn) => void): () => void {
    this.closedListeners.add(l);
    return () => this.closedListeners.delete(l);
  }
}

export const liveTurns = new LiveTurns();
