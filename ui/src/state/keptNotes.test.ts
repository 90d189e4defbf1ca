import { describe, expect, test } from 'vitest';
import type { Message } from '../api/types';
import { afterTurn, failureShown, MAX_KEPT, parseKept, type KeptNotes } from './keptNotes';
import { newTurn, type LiveTurn } from './liveTurn';

const message = (id: string, sender_type = 'user', parent_id: string | null = null): Message => ({
  id, conversation_id: 'c', parent_id, sender_type, sender_id: null, content: id, tokens: null,
  created_at: '2025-01-01T00:00:00+00:00',
});
const turn = (over: Partial<LiveTurn>): LiveTurn => ({ ...newTurn('c', 'q1'), ...over });
const warning = { images: 2, annotated: true };

describe('what a closed turn leaves kept', () => {
  test('a saved reply keeps its notice and warning, and ends the failure of its question', () => {
    const failed: KeptNotes = { q1: { notice: 'HTTP 500', warning: null, failed: true, at: 1 } };
    const saved = message('r1', 'assistant', 'q1');
    expect(afterTurn(failed, turn({ status: 'complete', saved, notice: 'cut short', warning }), null, 2))
      .toEqual({ r1: { notice: 'cut short', warning, failed: false, at: 2 } });
    // A plain answer keeps nothing of its own, and still ends the failure.
    expect(afterTurn(failed, turn({ status: 'complete', saved }), null, 2)).toEqual({});
    // A reply the user stopped keeps that it was stopped, and reads back so.
    const stopped = afterTurn({}, turn({ status: 'complete', saved, stopped: true }), null, 3);
    expect(stopped).toEqual({ r1: { notice: null, warning: null, failed: false, stopped: true, at: 3 } });
    expect(parseKept(JSON.stringify(stopped))).toEqual(stopped);
  });

  test('a turn that saved nothing keeps its error on its question; a cancelled turn changes nothing', () => {
    const failed = afterTurn({}, turn({ status: 'error', notice: 'HTTP 503', warning }), 'q1', 5);
    expect(failed).toEqual({ q1: { notice: 'HTTP 503', warning, failed: true, at: 5 } });
    expect(afterTurn(failed, turn({ status: 'cancelled' }), 'q1', 6)).toBe(failed);
  });

  test('only the newest notes are kept', () => {
    let notes: KeptNotes = {};
    for (let i = 0; i <= MAX_KEPT; i++) notes = afterTurn(notes, turn({ status: 'error', notice: 'x' }), `q${i}`, i);
    expect(Object.keys(notes)).toHaveLength(MAX_KEPT);
    expect(notes.q0).toBeUndefined();
    expect(notes[`q${MAX_KEPT}`]).toBeDefined();
  });
});

test('stored notes are read back, and what is not a note is left out', () => {
  const stored = JSON.stringify({
    r1: { notice: 'cut short', warning: { images: 1, annotated: false }, failed: false, at: 3 },
    q1: { notice: 'HTTP 500', warning: { images: 'many' }, failed: true, at: 4 },
    x: 'not a note', y: { notice: 7 },
  });
  expect(parseKept(stored)).toEqual({
    r1: { notice: 'cut short', warning: { images: 1, annotated: false }, failed: false, at: 3 },
    q1: { notice: 'HTTP 500', warning: null, failed: true, at: 4 },
  });
  expect(parseKept('[1,2]')).toEqual({});
  expect(parseKept('{broken')).toEqual({});
  expect(parseKept(null)).toEqual({});
});

describe('the failure shown under a question', () => {
  const notes: KeptNotes = { q1: { notice: 'HTTP 500', warning: null, failed: true, at: 1 } };
  test.each<[string, Message[], string | null, boolean]>([
    ['at the end of the branch', [message('q0'), message('a0', 'assistant'), message('q1')], null, true],
    ['followed by another question', [message('q1'), message('q2')], null, true],
    ['once an answer follows it', [message('q1'), message('a1', 'assistant', 'q1')], null, false],
    ['while it is being retried', [message('q1')], 'q1', false],
    ['while another question is answered', [message('q1')], 'q2', true],
    ['not on the shown branch', [message('q2')], null, false],
  ])('%s', (_name, messages, answering, shown) => {
    expect(failureShown(notes, messages, 'q1', answering)).toBe(shown ? notes.q1 : null);
  });
});
