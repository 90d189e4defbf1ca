import { describe, expect, test } from 'vitest';
import type { Payload } from '../events/router';
import { applyTurnEvent, isClosed, liveText, newTurn, partText, type LivePart, type LiveTurn, type ReasoningPart, type TextPart } from './liveTurn';

const C = 'conv-1';
type Ev = [string, Payload];
const run = (events: Ev[], start: LiveTurn = newTurn(C, 'm1')) =>
  events.reduce((t, [e, p]) => applyTurnEvent(t, e, { conversation_id: C, ...p }), start);

// The parts as a reader sees them: text and reasoning parts as their whole text.
type ShownPart = { kind: 'text' | 'reasoning'; text: string } | Exclude<LivePart, TextPart | ReasoningPart>;
const shown = (parts: LivePart[]): ShownPart[] =>
  parts.map((p) => (p.kind === 'text' ? { kind: 'text', text: partText(p) } : p.kind === 'reasoning' ? { kind: 'reasoning', text: partText(p.part) } : p));

const saved = { id: 'r1', conversation_id: C, parent_id: 'm1', sender_type: 'assistant', sender_id: null,
  content: 'Hi there', tokens: null, created_at: '2026-12-27T00:00:00Z' };

describe('live turn', () => {
  test.each<[string, Ev[], ShownPart[]]>([
    ['text deltas join into one block', [['chat-stream', { content: 'Hel' }], ['chat-stream', { content: 'lo' }]],
      [{ kind: 'text', text: 'Hello' }]],
    ['a reasoning phase opens before its text and keeps its deltas',
      [['reasoning-started', {}], ['chat-stream-reasoning', { content: 'a' }], ['chat-stream-reasoning', { content: 'b' }],
       ['chat-stream', { content: 'answer' }]],
      [{ kind: 'reasoning', text: 'ab' }, { kind: 'text', text: 'answer' }]],
    ['reasoning that resumes after text without a tool call stays in its phase',
      [['reasoning-started', {}], ['chat-stream-reasoning', { content: 'a' }], ['chat-stream', { content: 'x' }],
       ['chat-stream-reasoning', { content: 'b' }], ['chat-stream', { content: 'y' }]],
      // As the saved reply will hold them: one reasoning block, one text block.
      [{ kind: 'reasoning', text: 'ab' }, { kind: 'text', text: 'xy' }]],
    ['a tool call splits the text and ends the phase; its result fills the card',
      [['reasoning-started', {}], ['chat-stream-reasoning', { content: 'plan' }], ['chat-stream', { content: 'Let me look.' }],
       ['tool-call-started', { tool_call_id: 't1', tool_name: 'read', tool_input: '{"path":"a"}' }],
       ['reasoning-started', {}], ['chat-stream-reasoning', { content: 'next' }],
       ['tool-call-completed', { tool_call_id: 't1', tool_name: 'read', tool_input: '{"path":"a"}', tool_output: 'text' }],
       ['chat-stream', { content: 'Done.' }]],
      [{ kind: 'reasoning', text: 'plan' }, { kind: 'text', text: 'Let me look.' },
       { kind: 'tool', id: 't1', name: 'read', input: '{"path":"a"}', output: 'text' },
       { kind: 'reasoning', text: 'next' }, { kind: 'text', text: 'Done.' }]],
    ['a result for a call never started changes nothing',
      [['tool-call-completed', { tool_call_id: 'zz', tool_output: 'x' }]], []],
    ['images show in order among the text',
      [['chat-stream', { content: 'See:' }], ['chat-stream-image', { image_url: 'data:image/png;base64,AA' }],
       ['chat-stream', { content: 'more' }]],
      [{ kind: 'text', text: 'See:' }, { kind: 'image', url: 'data:image/png;base64,AA' }, { kind: 'text', text: 'more' }]],
  ])('%s', (_name, events, parts) => {
    const t = run(events);
    expect(shown(t.parts)).toEqual(parts);
    expect(t.status).toBe('streaming');
  });

  test.each<[string, Ev[], Partial<LiveTurn>]>([
    ['a saved reply closes the turn with its notice', [['chat-stream', { content: 'Hi' }],
      ['chat-complete', { message: saved, error: 'Output token limit reached' }]],
      { status: 'complete', saved, notice: 'Output token limit reached' }],
    ['a saved reply without a notice has none', [['chat-complete', { message: saved, error: null }]],
      { status: 'complete', saved, notice: null }],
    ['a cancelled turn with nothing saved drops its live reply',
      [['chat-stream', { content: 'partial' }], ['generation-stopped', {}], ['chat-complete', { message: null, cancelled: true }]],
      { status: 'cancelled', parts: [], saved: null }],
    ['an error closes the turn with its text', [['chat-error', { error: 'Model returned empty response' }]],
      { status: 'error', notice: 'Model returned empty response' }],
    ['a stop waits for the closing event', [['chat-stream', { content: 'a' }], ['generation-stopped', {}]],
      { status: 'stopping' }],
    ['a stopped turn whose partial reply is saved says it was stopped',
      [['chat-stream', { content: 'a' }], ['generation-stopped', {}], ['chat-complete', { message: saved, error: null }]],
      { status: 'complete', saved, stopped: true }],
    ['the vision warning is kept', [['chat-warning', { warning: 'model_no_vision', images: 2, annotated: true }]],
      { warning: { images: 2, annotated: true }, status: 'streaming' }],
  ])('%s', (_name, events, expected) => {
    expect(run(events)).toMatchObject(expected);
  });

  test('nothing changes a closed turn: one closing event counts', () => {
    const closed = run([['chat-stream', { content: 'Hi' }], ['chat-complete', { message: saved, error: null }]]);
    expect(isClosed(closed)).toBe(true);
    const after = run([['chat-stream', { content: 'late' }], ['chat-error', { error: 'x' }]], closed);
    expect(after).toBe(closed);
  });

  test('a text part keeps its deltas as they came, and a state replayed from keeps its own text', () => {
    const base = run([['chat-stream', { content: 'Hel' }], ['chat-stream', { content: 'lo' }]]);
    const one = run([['chat-stream', { content: ', world' }], ['chat-stream', { content: '!' }]], base);
    const other = run([['chat-stream', { content: ' there' }]], base);
    const part = one.parts[0] as TextPart;
    // The renderer is handed these one by one: the text is never joined while it streams.
    expect(part.pieces.slice(0, part.count)).toEqual(['Hel', 'lo', ', world', '!']);
    expect(part.length).toBe('Hello, world!'.length);
    expect([base, one, other].map(liveText)).toEqual(['Hello', 'Hello, world!', 'Hello there']);
  });

  test('the live text is the answer text without reasoning or tools', () => {
    const t = run([['reasoning-started', {}], ['chat-stream-reasoning', { content: 'r' }], ['chat-stream', { content: 'A' }],
      ['tool-call-started', { tool_call_id: 't', tool_name: 'x', tool_input: '{}' }], ['chat-stream', { content: 'B' }]]);
    expect(liveText(t)).toBe('AB');
  });
});
