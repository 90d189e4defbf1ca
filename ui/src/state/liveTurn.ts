// The reply of a running turn as its events build it, in the order they arrive. Pure: each
// event gives the next state, so the turn can be replayed and tested without a page.
import type { Message } from '../api/types';
import type { Payload } from '../events/router';

/**
 * Answer text as it streams in: the deltas as they came, never joined while the answer streams
 * (a long answer joined again for every delta would copy megabytes a frame). `pieces` is shared
 * by the successive states of one turn; a state holds its first `count` of them.
 */
export interface TextPart {
  kind: 'text';
  pieces: string[];
  count: number;
  length: number;
}

/** The model's reasoning as it streams in: its deltas, kept as an answer's are (`TextPart`). */
export interface ReasoningPart {
  kind: 'reasoning';
  part: TextPart;
}

export type LivePart =
  | TextPart
  | ReasoningPart
  | { kind: 'tool'; id: string; name: string; input: string; output: string | null }
  | { kind: 'image'; url: string };

export type TurnStatus = 'streaming' | 'stopping' | 'complete' | 'cancelled' | 'error';

export interface LiveTurn {
  conversationId: string;
  /**
   * The key of the turn's row in the list, its own for each turn: the saved reply takes it over,
   * so that the row drawn while the answer streamed stays and is not drawn again from the start.
   */
  key: string;
  /** The provisional id of the user message this turn answers, when the page sent it. */
  userMessageId: string | null;
  parts: LivePart[];
  status: TurnStatus;
  /** The saved reply, once "chat-complete" brought it. */
  saved: Message | null;
  /** The notice a saved reply ended with, or the error of a turn that saved nothing. */
  notice: string | null;
  warning: { images: number; annotated: boolean } | null;
  /** True while the current reasoning phase is open: no tool call since it started. */
  inReasoning: boolean;
  /** The user stopped the turn before its end: what was saved is a partial reply. */
  stopped?: boolean;
}

let turnsMade = 0;

export function newTurn(conversationId: string, userMessageId: string | null = null): LiveTurn {
  return {
    conversationId,
    key: `live-${++turnsMade}`,
    userMessageId,
    parts: [],
    status: 'streaming',
    saved: null,
    notice: null,
    warning: null,
    inReasoning: false,
  };
}

export const isClosed = (t: LiveTurn) =>
  t.status === 'complete' || t.status === 'cancelled' || t.status === 'error';

const str = (v: unknown): string => (typeof v === 'string' ? v : '');

function grown(part: TextPart | null, content: string): TextPart {
  if (!part) return { kind: 'text', pieces: [content], count: 1, length: content.length };
  // A state that is no longer the newest (one replayed from) gets pieces of its own, so that the
  // states after it keep theirs.
  const pieces = part.pieces.length === part.count ? part.pieces : part.pieces.slice(0, part.count);
  pieces.push(content);
  return { kind: 'text', pieces, count: part.count + 1, length: part.length + content.length };
}

const emptyPart = (): TextPart => ({ kind: 'text', pieces: [], count: 0, length: 0 });

const joined = new WeakMap<TextPart, string>();

/** The whole text of a part, joined once when asked for. */
export function partText(part: TextPart): string {
  let text = joined.get(part);
  if (text === undefined) {
    text = part.count === 1 ? part.pieces[0] : part.count === 0 ? '' : part.pieces.slice(0, part.count).join('');
    joined.set(part, text);
  }
  return text;
}

/** The state after one event of the turn's conversation. Events after the close change nothing. */
export function applyTurnEvent(turn: LiveTurn, event: string, p: Payload): LiveTurn {
  if (isClosed(turn)) return turn;
  const parts = turn.parts;
  const last = parts[parts.length - 1];
  switch (event) {
    case 'chat-stream': {
      const content = str(p.content);
      if (last?.kind === 'text') {
        if (!content) return turn;
        return { ...turn, parts: [...parts.slice(0, -1), grown(last, content)] };
      }
      return { ...turn, parts: [...parts, grown(null, content)] };
    }
    case 'reasoning-started':
      return { ...turn, inReasoning: true, parts: [...parts, { kind: 'reasoning', part: emptyPart() }] };
    case 'chat-stream-reasoning': {
      const content = str(p.content);
      // Reasoning that resumes after answer text, with no tool call between, is the same phase.
      let at = -1;
      if (turn.inReasoning) {
        for (let i = parts.length - 1; i >= 0; i--) {
          if (parts[i].kind === 'reasoning') {
            at = i;
            break;
          }
        }
      }
      if (at < 0) {
        return { ...turn, inReasoning: true, parts: [...parts, { kind: 'reasoning', part: grown(null, content) }] };
      }
      if (!content) return turn;
      const r = parts[at] as ReasoningPart;
      const next = parts.slice();
      next[at] = { kind: 'reasoning', part: grown(r.part, content) };
      return { ...turn, parts: next };
    }
    case 'tool-call-started':
      return {
        ...turn,
        inReasoning: false,
        parts: [
          ...parts,
          {
            kind: 'tool',
            id: str(p.tool_call_id),
            name: str(p.tool_name),
            input: str(p.tool_input),
            output: null,
          },
        ],
      };
    case 'tool-call-completed': {
      const id = str(p.tool_call_id);
      const next = parts.map((x) =>
        x.kind === 'tool' && x.id === id ? { ...x, output: str(p.tool_output) } : x,
      );
      return { ...turn, parts: next };
    }
    case 'chat-stream-image':
      return { ...turn, parts: [...parts, { kind: 'image', url: str(p.image_url) }] };
    case 'chat-warning':
      return {
        ...turn,
        warning: { images: Number(p.images) || 0, annotated: p.annotated === true },
      };
    case 'generation-stopped':
      return { ...turn, status: 'stopping' };
    case 'chat-complete': {
      const message = (p.message ?? null) as Message | null;
      if (!message) return { ...turn, status: 'cancelled', parts: [] };
      return {
        ...turn,
        status: 'complete',
        saved: message,
        ...(turn.status === 'stopping' ? { stopped: true } : {}),
        notice: typeof p.error === 'string' ? p.error : null,
      };
    }
    case 'chat-error':
      return { ...turn, status: 'error', notice: str(p.error) || 'The model did not answer.' };
    default:
      return turn;
  }
}

/** The answer text shown so far (the text parts, joined), for copying a live reply. */
export function liveText(turn: LiveTurn): string {
  return turn.parts
    .filter((x): x is TextPart => x.kind === 'text')
    .map(partText)
    .join('');
}
