import { describe, expect, test } from 'vitest';
import { drafts, insertIntoComposer, onComposerInsert, spliceDraft, takePending } from './composer.svelte';

describe('spliceDraft', () => {
  test.each([
    // draft, text, start, end, new draft, caret
    ['', 'Hi', 0, 0, 'Hi', 2],
    ['ab', 'X', 1, 1, 'aXb', 2],
    ['keep OLD keep', 'new', 5, 8, 'keep new keep', 8],
    // A caret past the end (the draft changed under it) lands at the end, not past it.
    ['ab', 'X', 9, 9, 'abX', 3],
    // A reversed range inserts at its start and removes nothing.
    ['abcd', 'X', 3, 1, 'abcXd', 4],
  ])('%j + %j at [%i, %i)', (draft, text, start, end, out, caret) => {
    expect(spliceDraft(draft, text, start, end)).toEqual({ draft: out, caret });
  });
});

describe('the composer inbox', () => {
  test('keeps the last insert until the composer takes it, once, and tells the listeners', () => {
    let told = 0;
    const off = onComposerInsert(() => told++);
    insertIntoComposer('first');
    insertIntoComposer('second', 'replace');
    off();
    insertIntoComposer('third');
    expect(told).toBe(2);
    expect(takePending()).toEqual({ text: 'third', mode: 'caret' });
    expect(takePending()).toBeNull();
  });
});

describe('drafts', () => {
  test('each chat keeps its own; the chat not made yet hands its draft to the chat it becomes', () => {
    drafts.set('a', 'for a');
    drafts.set('c', 'typed in c');
    drafts.set(null, 'for the new chat');
    expect(drafts.get('b')).toBe('');
    drafts.adopt('b');
    expect([drafts.get('a'), drafts.get('b'), drafts.get(null)]).toEqual(['for a', 'for the new chat', '']);
    // A chat that already has a draft keeps it.
    drafts.set(null, 'another');
    drafts.adopt('c');
    expect([drafts.get('c'), drafts.get(null)]).toEqual(['typed in c', '']);
  });
});
