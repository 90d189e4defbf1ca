import { describe, expect, test } from 'vitest';
import { splitThinking, thinkingWatch } from './thinking';

describe('thinking tags in answer text', () => {
  test.each<[string, string, string | null, boolean]>([
    ['Hello world ', 'Hello world', null, false],
    ['<think>plan</think>Hello', 'Hello', 'plan', false],
    ['<THINK>a</think> b <Reasoning>c</REASONING>', 'b', 'a\n\nc', false],
    ['<thinking>\n  step 1\n</thinking>\n\nAnswer\n', 'Answer', 'step 1', false],
    ['<think>a</think>x<think>b</think>', 'x', 'a\n\nb', false],
    ['<think>   </think>Hi', 'Hi', null, false],
    ['Hello <think>partial thought', 'Hello', 'partial thought', true],
    ['<think>', '', null, true],
    ['<think>done</think>Text <thinking>cut off', 'Text', 'done\n\ncut off', true],
    // Where tags nest or are not quite tags: the first closing tag ends a block, a block nested in
    // another tag counts for both, and a lone closing tag or one with attributes is text.
    ['<think>a<think>b</think>c</think>', 'c</think>', 'a<think>b', false],
    ['<thinking>x<think>y</think>z</thinking>Answer', 'Answer', 'y\n\nx<think>y</think>z', false],
    ['Answer</think>', 'Answer</think>', null, false],
    ["<think type='x'>a</think>", "<think type='x'>a</think>", null, false],
  ])('%j', (input, answer, reasoning, unclosed) => {
    expect(splitThinking(input)).toEqual({ answer, reasoning, unclosed });
  });

  test('a stream split anywhere ends in the same split as the whole text', () => {
    const text = 'Intro <think>weigh a and b</think>The answer is b.';
    let last = splitThinking('');
    for (let i = 1; i <= text.length; i++) last = splitThinking(text.slice(0, i));
    expect(last).toEqual(splitThinking(text));
    expect(last).toEqual({ answer: 'Intro The answer is b.', reasoning: 'weigh a and b', unclosed: false });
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
