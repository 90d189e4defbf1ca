import { describe, expect, test } from 'vitest';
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
