import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { listMessages } from '../api/messages';
import { listRunningGenerations, listTurnFailures } from '../api/pending';
import type { Message } from '../api/types';
import { events } from '../events/router';
import { ENDED_UNSEEN, LONG_TEXT, LONG_TEXT_INTERVAL, liveTurns } from './liveTurns.svelte';
import { turnFailures } from './turnFailures.svelte';

vi.mock('../api/messages', () => ({ listMessages: vi.fn(async () => []) }));
vi.mock('../api/pending', () => ({ listRunningGenerations: vi.fn(async () => []), listTurnFailures: vi.fn(async () => ({})) }));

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

  test('a very long answer is shown a few times a second, not every frame', () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    try {
      liveTurns.start('c9', null);
      const stream = (content: string) => events.dispatch('chat-stream', { conversation_id: 'c9', content });
      stream('short');
      expect(frames).toHaveLength(1);
      nextFrame();
      stream('x'.repeat(LONG_TEXT));
      stream('more');
      // No frame asked for until the interval has passed; then one, with both deltas.
      expect(frames).toHaveLength(0);
      vi.advanceTimersByTime(LONG_TEXT_INTERVAL - 1);
      expect(frames).toHaveLength(0);
      vi.advanceTimersByTime(1);
      expect(frames).toHaveLength(1);
      nextFrame();
      const [part] = liveTurns.turns.c9.parts;
      expect(part.kind === 'text' && part.length).toBe(5 + LONG_TEXT + 4);
      liveTurns.drop('c9');
    } finally {
      vi.useRealTimers();
    }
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

  test('a turn the back end no longer runs closes when a stop finds none, with its reply if one was saved', async () => {
    const reply = (parent: string) => ({ id: 'r-' + parent, parent_id: parent, sender_type: 'assistant', content: 'saved',
      created_at: new Date().toISOString() }) as unknown as Message;
    const cases = [
      { conv: 'n1', saved: null, status: 'cancelled' },
      { conv: 'n2', saved: reply('q-n2'), status: 'complete' },
    ];
    for (const c of cases) {
      vi.mocked(listMessages).mockResolvedValueOnce(c.saved ? [c.saved] : []);
      liveTurns.start(c.conv, 'q-' + c.conv);
      // Before its send has answered, the back end may not have the turn yet: it keeps running.
      await liveTurns.notRunning(c.conv);
      expect(liveTurns.running(c.conv), c.conv).toBe(true);
      liveTurns.started(c.conv);
      await liveTurns.notRunning(c.conv);
      expect(liveTurns.turns[c.conv].status, c.conv).toBe(c.status);
      expect(liveTurns.turns[c.conv].saved?.id ?? null, c.conv).toBe(c.saved?.id ?? null);
      liveTurns.drop(c.conv);
    }
  });

  test('after events were lost, a turn the back end no longer runs closes: with its reply, else as a failure', async () => {
    const reply = (parent: string) => ({ id: 'r-' + parent, parent_id: parent, sender_type: 'assistant', content: 'saved',
      created_at: new Date().toISOString() }) as unknown as Message;
    const cases: { conv: string; runs: boolean; saved: Message | null; answered: boolean; status: string; notice: string | null;
      failures?: Record<string, string> }[] = [
      { conv: 'm1', runs: false, saved: null, answered: true, status: 'error', notice: ENDED_UNSEEN },
      // The back end kept the error of the turn that failed: it is the turn's, as the lost event said.
      { conv: 'm6', runs: false, saved: null, answered: true, status: 'error', notice: 'ProviderError: Provider answered 500: down',
        failures: { m6: 'ProviderError: Provider answered 500: down', m1: 'another chat’s' } },
      { conv: 'm7', runs: false, saved: null, answered: true, status: 'error', notice: ENDED_UNSEEN, failures: { m1: 'another chat’s' } },
      { conv: 'm8', runs: false, saved: reply('q-m8'), answered: true, status: 'complete', notice: null, failures: { m8: 'an old failure' } },
      { conv: 'm2', runs: false, saved: reply('q-m2'), answered: true, status: 'complete', notice: null },
      { conv: 'm3', runs: true, saved: null, answered: true, status: 'streaming', notice: null },
      // Its send has not answered: the back end may not have registered it when the list was made.
      { conv: 'm4', runs: false, saved: null, answered: false, status: 'streaming', notice: null },
    ];
    for (const c of cases) {
      liveTurns.start(c.conv, 'q-' + c.conv);
      if (c.answered) liveTurns.started(c.conv);
      vi.mocked(listRunningGenerations).mockResolvedValueOnce(c.runs ? [c.conv] : []);
      vi.mocked(listTurnFailures).mockResolvedValueOnce(c.failures ?? {});
      vi.mocked(listMessages).mockResolvedValueOnce(c.saved ? [c.saved] : []);
      await liveTurns.reconcile(true);
      expect(liveTurns.turns[c.conv].status, c.conv).toBe(c.status);
      expect(liveTurns.turns[c.conv].notice ?? null, c.conv).toBe(c.notice);
      liveTurns.drop(c.conv);
    }
    // When events may only have been lost (the window looked at again), no list is asked for and
    // a turn without a saved reply runs on.
    vi.mocked(listRunningGenerations).mockClear();
    liveTurns.start('m5', 'q-m5');
    liveTurns.started('m5');
    await liveTurns.reconcile(false);
    expect(liveTurns.running('m5')).toBe(true);
    expect(listRunningGenerations).not.toHaveBeenCalled();
    liveTurns.drop('m5');
  });

  test('as the page starts, the turns the program runs open as running, each known by the question it answers', async () => {
    const message = (id: string, sender: string) => ({ id, parent_id: null, sender_type: sender, content: '',
      created_at: new Date().toISOString() }) as unknown as Message;
    // An event of s3's turn came before the list: that turn stands as the event made it.
    started('s3', 'call-s3');
    vi.mocked(listRunningGenerations).mockResolvedValueOnce(['s1', 's2', 's3', 42 as unknown as string, '']);
    vi.mocked(listMessages).mockImplementation(async (id) =>
      id === 's1' ? [message('q-s1', 'user')] : id === 's2' ? [message('r-s2', 'assistant')] : []);
    await liveTurns.resume();
    expect(Object.keys(liveTurns.turns).filter((id) => id.startsWith('s') || id === '42').sort()).toEqual(['s1', 's2', 's3']);
    for (const id of ['s1', 's2', 's3']) expect(liveTurns.running(id), id).toBe(true);
    expect(liveTurns.turns.s1.userMessageId).toBe('q-s1');
    // A regeneration ends in a reply: its turn answers no question the page can name.
    expect(liveTurns.turns.s2.userMessageId).toBeNull();
    expect(liveTurns.turns.s3.parts).toHaveLength(1);
    vi.mocked(listMessages).mockReset();
    vi.mocked(listMessages).mockImplementation(async () => []);
    for (const id of ['s1', 's2', 's3']) liveTurns.drop(id);
  });

  test('a failed turn is the chat\'s failure until a turn starts there again', () => {
    turnFailures.take({ f1: 'kept from before', f2: 'another', f3: 42 });
    expect([turnFailures.of('f1'), turnFailures.of('f2'), turnFailures.of('f3')]).toEqual(['kept from before', 'another', null]);
    events.dispatch('chat-stream', { conversation_id: 'f1', content: 'x' });
    expect(turnFailures.of('f1')).toBeNull();
    events.dispatch('chat-error', { conversation_id: 'f1', error: 'down again' });
    expect(turnFailures.of('f1')).toBe('down again');
    liveTurns.start('f2', 'q-f2');
    expect(turnFailures.of('f2')).toBeNull();
    for (const id of ['f1', 'f2']) liveTurns.drop(id);
  });
});
