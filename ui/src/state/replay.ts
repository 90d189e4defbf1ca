// A saved reply shown as it happened: its reasoning, tool calls and text blocks by display order.
import type { Message, MessageResources, ProcessStep } from '../api/types';
import type { LiveTurn, TextPart } from './liveTurn';

export type SavedPiece =
  | { kind: 'text'; text: string }
  | { kind: 'reasoning'; text: string }
  | { kind: 'tool'; name: string; input: string | null; output: string | null; status: string; ids: (string | null)[] };

// At one display order a text block's reasoning comes before the text it was taken from.
const RANK: Record<string, number> = { thinking: 0, tool_call: 1, content_block: 2 };

export function replayPieces(message: Message, resources: MessageResources | undefined): SavedPiece[] {
  const steps = (resources?.steps ?? []).filter((s) => s.type in RANK) as ProcessStep[];
  const sorted = steps
    .map((s, i) => ({ s, i }))
    .sort((a, b) => a.s.display_order - b.s.display_order || RANK[a.s.type] - RANK[b.s.type] || a.i - b.i)
    .map((x) => x.s);
  const pieces: SavedPiece[] = [];
  let hasBlocks = false;
  for (const s of sorted) {
    if (s.type === 'thinking') pieces.push({ kind: 'reasoning', text: s.content });
    else if (s.type === 'tool_call')
      pieces.push({ kind: 'tool', name: s.tool_name, input: s.tool_input, output: s.tool_output, status: s.status,
        ids: [s.id, s.call_id] });
    else if (s.type === 'content_block') {
      hasBlocks = true;
      pieces.push({ kind: 'text', text: s.content });
    }
  }
  // A reply without tool calls keeps its text in the message alone.
  if (!hasBlocks && message.content) pieces.push({ kind: 'text', text: message.content });
  return pieces;
}

/** A piece of a reply as the list draws it: saved, or a part of the turn that is writing it. */
export type ShownPiece =
  | { kind: 'text'; text?: string; part?: TextPart }
  | { kind: 'reasoning'; text?: string; part?: TextPart }
  | { kind: 'tool'; name: string; input: string | null; output: string | null; status?: string; ids: (string | null)[] }
  | { kind: 'image'; url: string };

/**
 * The pieces of a reply: the parts of its turn while that turn stands for it, else the saved
 * message's. Both come in one order (reasoning, tool calls and text as the model wrote them), so
 * that a reply saved from a turn keeps each piece in the place it was drawn in.
 */
export function shownPieces(message: Message, resources: MessageResources | undefined, turn: LiveTurn | null): ShownPiece[] {
  if (!turn) return replayPieces(message, resources);
  return turn.parts.map((p): ShownPiece => {
    if (p.kind === 'text') return { kind: 'text', part: p };
    if (p.kind === 'reasoning') return { kind: 'reasoning', part: p.part };
    if (p.kind === 'tool') return { kind: 'tool', name: p.name, input: p.input, output: p.output, ids: [p.id] };
    return p;
  });
}
