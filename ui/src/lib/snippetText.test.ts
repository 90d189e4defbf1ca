import { expect, test } from 'vitest';
import { readableSnippet } from './snippetText';

const chart = ['Here it is:', '```openui-lang', 'root = Chart("bar", "Levels", days, [level], "m")',
  'days = ["Mon", "Tue"]', 'level = Series("Level", [1, 2])', '```', 'The tide chart.'].join('\n');
const diagram = ['```mermaid', 'graph TD', '  A[Start] --> B{harbour}', '```', 'After it.'].join('\n');
const code = ['Run this:', '```python', 'print("tide")', '```'].join('\n');

test.each([
  ['plain <mark>hit</mark> text', 'plain <mark>hit</mark> text', null],
  // As the back end cuts it: the fence marks gone, their language a line, the chart's statements left.
  ['...\nlevel = Series("Level", [1, 2])\n\nThe <mark>tide</mark> chart.', '...\nThe <mark>tide</mark> chart.', chart],
  ['Here it is:\n\nopenui-lang\nroot = Chart("bar", "Levels", days, [level], "m")\ndays = ["Mon", "Tue"]\n...',
    'Here it is:\n...', chart],
  // The language of a drawn fence is known without the message's text.
  ['Here it is:\nopenui-lang\nroot = Chart("bar", "Levels", days, [level], "m")\nThe <mark>tide</mark> chart.',
    'Here it is:\nThe <mark>tide</mark> chart.', null],
  // A line cut around its match still reads as the drawing's.
  ['...days = ["Mon", "Tue"]\nThe <mark>tide</mark> chart.', 'The <mark>tide</mark> chart.', chart],
  // A match inside a diagram's source shows as the labels the diagram shows.
  ['mermaid\ngraph TD\nA[Start] --&gt; B{<mark>harbour</mark>}\nAfter it.', 'Start · <mark>harbour</mark>\nAfter it.', diagram],
  // A KPI card's statements, their fence gone and the message's text not at hand, are left out;
  // a match in them shows as the words the card shows.
  ['Numbers:\nroot = Stats([revenue, churn])\nrevenue = Stat("Revenue", "$48.2k", "+8.1%")\n...',
    'Numbers:\n...', null],
  ['root = Stats([revenue, churn])\nrevenue = Stat("<mark>Revenue</mark>", "$48.2k", "+8.1%")\nchurn = Stat("Churn", "1.8%")',
    '<mark>Revenue</mark> · $48.2k · +8.1%', null],
  // Code the page shows as code stays; the language its fence named goes.
  ['Run this:\n\npython\nprint("<mark>tide</mark>")', 'Run this:\nprint("<mark>tide</mark>")', code],
  ['```js\nlet <mark>x</mark> = 1;\n```', 'let <mark>x</mark> = 1;', null],
])('%j reads as %j', (input, text, source) => {
  expect(readableSnippet(input, source)).toBe(text);
});

test('no line of a result is a fence label or a word the page made up', () => {
  const shown = readableSnippet('Here it is:\n\nopenui-lang\nroot = Chart("bar", "Levels", days, [level], "m")\n' +
    'days = ["Mon", "Tue"]\n\nThe <mark>tide</mark> chart.\n\nmermaid\ngraph TD', chart + '\n' + diagram);
  expect(shown).not.toMatch(/openui-lang|mermaid|\[chart\]|\[diagram\]|root =|graph TD/);
  expect(shown).toContain('The <mark>tide</mark> chart.');
});
