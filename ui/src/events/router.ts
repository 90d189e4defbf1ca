// One place where the back end's events arrive and are handed on: by the conversation they
// belong to (`conversation_id`), by the request they answer (`request_id`), or by name.

export type Payload = Record<string, unknown>;
/**
 * `payload` is the event's object ({} for any other value); `raw` is the value as it came, for
 * the few events that carry a bare text or number (the sync pass's error text, its row count).
 */
export type EventHandler = (event: string, payload: Payload, raw: unknown) => void;

export const CHAT_EVENTS = [
  'chat-stream',
  'chat-stream-reasoning',
  'reasoning-started',
  'chat-stream-image',
  'tool-call-started',
  'tool-call-completed',
  'chat-complete',
  'chat-error',
  'chat-warning',
  'generation-stopped',
  'conversation-updated',
] as const;

export class EventRouter {
  private byConversation = new Map<string, Set<EventHandler>>();
  private byRequest = new Map<string, Set<EventHandler>>();
  private byName = new Map<string, Set<EventHandler>>();
  private any = new Set<EventHandler>();

  private static add(map: Map<string, Set<EventHandler>>, key: string, h: EventHandler): () => void {
    let set = map.get(key);
    if (!set) map.set(key, (set = new Set()));
    set.add(h);
    return () => {
      set.delete(h);
      if (set.size === 0 && map.get(key) === set) map.delete(key);
    };
  }

  onConversation(conversationId: string, h: EventHandler): () => void {
    return EventRouter.add(this.byConversation, conversationId, h);
  }
  onRequest(requestId: string, h: EventHandler): () => void {
    return EventRouter.add(this.byRequest, requestId, h);
  }
  on(names: string | readonly string[], h: EventHandler): () => void {
    const offs = (typeof names === 'string' ? [names] : names).map((n) =>
      EventRouter.add(this.byName, n, h),
    );
    return () => offs.forEach((off) => off());
  }
  onAny(h: EventHandler): () => void {
    this.any.add(h);
    return () => this.any.delete(h);
  }

  /** Hands one event to its listeners; one listener's failure does not keep it from the rest. */
  dispatch(event: string, raw: unknown): void {
    const payload: Payload = raw && typeof raw === 'object' && !Array.isArray(raw) ? (raw as Payload) : {};
    const targets: EventHandler[] = [...this.any];
    const name = this.byName.get(event);
    if (name) targets.push(...name);
    const conv = payload.conversation_id;
    if (typeof conv === 'string') {
      const set = this.byConversation.get(conv);
      if (set) targets.push(...set);
    }
    const req = payload.request_id;
    if (typeof req === 'string') {
      const set = this.byRequest.get(req);
      if (set) targets.push(...set);
    }
    for (const h of targets) {
      try {
        h(event, payload, raw);
      } catch (e) {
        reportError(e);
      }
    }
  }
}

let errorSink: (e: unknown) => void = (e) => console.error(e);
export function setErrorSink(sink: (e: unknown) => void): void {
  errorSink = sink;
}
function reportError(e: unknown): void {
  errorSink(e);
}

export const events = new EventRouter();
