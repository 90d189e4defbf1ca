import { describe, expect, test } from 'vitest';
import { thinkingWatch } from '../lib/thinking';
import { splitThinking } from './index';

// The split the render pipeline hands on (it is the application's helper) in the cases where tags
// nest or are not quite tags.
describe('splitThinking where tags nest or are not tags', () => {
  test.each([
    ['non-greedy match of nested same tags', '<think>a<think>b</think>c</think>', 'c</think>', 'a<think>b', false],
    [
      'a block nested in another tag counts for both',
      '<thinking>x<think>y</think>z</thinking>Answer',
      'Answer',
      'y\n\nx<think>y</think>z',
      false,
    ],
    ['a lone closing tag stays', 'Answer</think>', 'Answer</think>', null, false],
    ['a tag with attributes is not a tag', "<think type='x'>a</think>", "<think type='x'>a</think>", null, false],
  ])('%s', (_name, text, answer, reasoning, unclosed) => {
    expect(splitThinking(text)).toEqual({ answer, reasoning, unclosed });
  });
});

describe('thinkingWatch, told the text as it grows', () => {
  test.each([
    ['a tag cut between deltas', ['Answer <thi', 'Answer <think', 'Answer <think>x'], [false, false, true]],
    ['a tag long after the start', ['a'.repeat(5000), 'a'.repeat(5000) + '<REASONING>'], [false, true]],
    ['a text rewritten without its tag', ['<think>x', 'plain'], [true, false]],
    ['a text rewritten with a tag early on', ['plain text', '<think>x'], [false, true]],
  ])('%s', (_name, texts, expected) => {
    const holds = thinkingWatch();
    expect(texts.map(holds)).toEqual(expected);
  });
});
