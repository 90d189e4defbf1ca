import { expect, test } from 'vitest';
import type { Message, MessageResources } from '../api/types';
import { replayPieces } from './replay';

const msg = (content: string): Message => ({ id: 'r', conversation_id: 'c', parent_id: 'u', sender_type: 'assistant',
  sender_id: null, content, tokens: null, created_at: '' });
const res = (steps: unknown[]): MessageResources => ({ attachments: [], contexts: [], steps: steps as MessageResources['steps'] });

test('a reply with tool calls replays its blocks by display order, reasoning before its text', () => {
  const pieces = replayPieces(msg('First. Then.'), res([
    { type: 'content_block', id: 'b2', content: 'Then.', display_order: 3 },
    { type: 'tool_call', id: 't', call_id: null, tool_name: 'read', tool_input: '{}', tool_output: 'x', status: 'completed', error: null, display_order: 2 },
    { type: 'content_block', id: 'b1', content: 'First.', display_order: 1 },
    { type: 'thinking', id: 'h1', content: 'plan', display_order: 0 },
    { type: 'thinking', id: 'h2', content: 'tagged', display_order: 3 },
  ]));
  expect(pieces.map((p) => p.kind + ':' + ('text' in p ? p.text : p.name))).toEqual([
    'reasoning:plan', 'text:First.', 'tool:read', 'reasoning:tagged', 'text:Then.',
  ]);
});

test('a reply without tool calls shows its reasoning, then the message text', () => {
  const pieces = replayPieces(msg('Answer'), res([{ type: 'thinking', id: 'h', content: 'why', display_order: 0 }]));
  expect(pieces).toEqual([{ kind: 'reasoning', text: 'why' }, { kind: 'text', text: 'Answer' }]);
  expect(replayPieces(msg('Only text'), undefined)).toEqual([{ kind: 'text', text: 'Only text' }]);
});
