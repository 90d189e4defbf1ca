import { describe, expect, test } from 'vitest';
import { splitThinking } from './thinking';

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
