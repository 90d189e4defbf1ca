// A saved reply shown as it happened: its reasoning, tool calls and text blocks by display order.
import type { Message, MessageResources, ProcessStep } from '../api/types';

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
