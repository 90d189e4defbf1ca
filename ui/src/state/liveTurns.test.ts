import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { events } from '../events/router';
import { liveTurns } from './liveTurns.svelte';

// Frames run only when the test says so.
let frames: (() => void)[] = [];
const nextFrame = () => {
  const run = frames;
  frames = [];
  for (const f of run) f();
};

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (f: () => void) => frames.push(f));
});
afterEach(() => vi.unstubAllGlobals());

const started = (conv: string, id: string) =>
  events.dispatch('tool-call-started', { conversation_id: conv, tool_call_id: id, tool_name: 'bash', tool_input: '{}' });
const completed = (conv: string, id: string) =>
  events.dispatch('tool-call-completed', { conversation_id: conv, tool_call_id: id, tool_output: 'out ' + id });

describe('live turns', () => {
  test('the events of a frame are shown together, once, at the frame', () => {
    liveTurns.start('c1', null);
    const opened = liveTurns.turns.c1;
    started('c1', 't1');
    completed('c1', 't1');
    started('c1', 't2');
    // Nothing shown before the frame, but the turn already counts as running.
    expect(liveTurns.turns.c1).toBe(opened);
    expect(liveTurns.running('c1')).toBe(true);
    expect(frames).toHaveLength(1);
    nextFrame();
    expect(liveTurns.turns.c1.parts.map((p) => (p.kind === 'tool' ? [p.id, p.output] : p.kind))).toEqual([
      ['t1', 'out t1'],
      ['t2', null],
    ]);
    liveTurns.drop('c1');
  });

  test('a part no event changed stays the same object, so its card is left alone', () => {
    liveTurns.start('c2', null);
    started('c2', 'a');
    started('c2', 'b');
    nextFrame();
    const [a, b] = liveTurns.turns.c2.parts;
    completed('c2', 'b');
    nextFrame();
    expect(liveTurns.turns.c2.parts[0]).toBe(a);
    expect(liveTurns.turns.c2.parts[1]).not.toBe(b);
    liveTurns.drop('c2');
  });

  test('a closing event is shown at once, with the events before it, and its listeners see it', () => {
    liveTurns.start('c3', null);
    const closed: string[] = [];
    const off = liveTurns.onClosed((t) => closed.push(t.status));
    started('c3', 'x');
    events.dispatch('chat-error', { conversation_id: 'c3', error: 'broken' });
    expect(liveTurns.turns.c3.status).toBe('error');
    expect(liveTurns.turns.c3.parts).toHaveLength(1);
    expect(liveTurns.running('c3')).toBe(false);
    expect(closed).toEqual(['error']);
    off();
    // A frame still pending shows nothing older.
    nextFrame();
    expect(liveTurns.turns.c3.status).toBe('error');
    liveTurns.drop('c3');
    expect(liveTurns.turns.c3).toBeUndefined();
  });

  test('the first event of a turn the page did not open shows the turn at once', () => {
    started('c4', 'y');
    expect(liveTurns.turns.c4?.parts).toHaveLength(1);
    liveTurns.drop('c4');
  });
});
