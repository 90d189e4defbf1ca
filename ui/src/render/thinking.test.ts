import { describe, expect, test } from 'vitest';
import { splitThinking } from './thinking';

describe('splitThinking splits a streamed text as the saved reply will show it', () => {
  test.each([
    ['no tags', '  Hello there \n', 'Hello there', null, false],
    ['one block', '<think>plan</think>Hello', 'Hello', 'plan', false],
    ['tags of any case, in tag order', '<THINK>a</think> b <Reasoning>c</REASONING>', 'b', 'a\n\nc', false],
    ['line breaks inside a block', '<thinking>\n  step 1\n</thinking>\n\nAnswer\n', 'Answer', 'step 1', false],
    ['two blocks of one tag', '<think>a</think>x<think>b</think>', 'x', 'a\n\nb', false],
    ['an empty block is dropped', '<think>   </think>Hi', 'Hi', null, false],
    ['an unclosed tag makes the rest reasoning', 'Hello <think>partial thought', 'Hello', 'partial thought', true],
    ['an opening tag alone', '<think>', '', null, true],
    ['closed, then an unclosed one of another tag', '<think>done</think>Text <thinking>cut off', 'Text', 'done\n\ncut off', true],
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
