import { describe, expect, test } from 'vitest';
import { insertMention, mentionAt, rankMentions } from './mentions';

describe('the mention at the caret', () => {
  test.each([
    ['@', 1, { start: 0, query: '' }],
    ['look at @src/ma', 15, { start: 8, query: 'src/ma' }],
    ['look at @src/ma and more', 15, { start: 8, query: 'src/ma' }],
    ['mail me@example.com', 19, null],
    ['@done then', 10, null],
    ['no mention', 10, null],
    ['line\n@rea', 9, { start: 5, query: 'rea' }],
  ])('%j with the caret at %i', (text, caret, expected) => {
    expect(mentionAt(text, caret)).toEqual(expected);
  });
});

describe('ranking candidates', () => {
  const paths = ['src/deep/nested/main.rs', 'docs/domain.md', 'main.rs', 'src/main.rs', 'README.md', 'tools/remain.txt'];
  test.each([
    ['main', ['main.rs', 'src/main.rs', 'src/deep/nested/main.rs', 'docs/domain.md', 'tools/remain.txt']],
    ['MAIN.RS', ['main.rs', 'src/main.rs', 'src/deep/nested/main.rs']],
    ['src/', ['src/main.rs', 'src/deep/nested/main.rs']],
    ['', ['main.rs', 'README.md', 'src/main.rs', 'docs/domain.md', 'tools/remain.txt', 'src/deep/nested/main.rs']],
    ['zzz', []],
  ])('%j', (query, expected) => {
    expect(rankMentions(paths, query)).toEqual(expected);
  });

  test('keeps the first few, and skips what is not a path', () => {
    const many = Array.from({ length: 50 }, (_, i) => `f${String(i).padStart(2, '0')}.txt`);
    expect(rankMentions([...many, 7, null, ''], 'f', 3)).toEqual(['f00.txt', 'f01.txt', 'f02.txt']);
  });
});

test('taking a candidate replaces what was typed after the "@" and leaves a space', () => {
  expect(insertMention('see @ma please', 4, 7, 'src/main.rs')).toEqual({ text: 'see @src/main.rs  please', caret: 17 });
});
