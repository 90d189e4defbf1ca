import { expect, test } from 'vitest';
import { readableSnippet } from './snippetText';

const chart = ['Here it is:', '```openui-lang', 'root = Chart("bar", "Levels", days, [level], "m")',
  'days = ["Mon", "Tue"]', 'level = Series("Level", [1, 2])', '```', 'The tide chart.'].join('\n');
const diagram = ['```mermaid', 'graph TD', '  A[Start] --> B{harbour}', '```', 'After it.'].join('\n');

test.each([
  ['plain <mark>hit</mark> text', 'plain <mark>hit</mark> text', null],
  // As the back end cuts it: the markup gone, the chart's statements left.
  ['...\nlevel = Series("Level", [1, 2])\nThe <mark>tide</mark> chart.', '...\n[chart]\nThe <mark>tide</mark> chart.', chart],
  ['Here it is:\nroot = Chart("bar", "Levels", days, [level], "m")\ndays = ["Mon", "Tue"]\n...',
    'Here it is:\n[chart]\n...', chart],
  // A line cut around its match still reads as the drawing's.
  ['...days = ["Mon", "Tue"]\nThe <mark>tide</mark> chart.', '[chart]\nThe <mark>tide</mark> chart.', chart],
  // A match inside a drawing's source keeps its line.
  ['graph TD\nA[Start] --&gt; B{<mark>harbour</mark>}\nAfter it.', '[diagram]\nA[Start] --&gt; B{<mark>harbour</mark>}\nAfter it.', diagram],
  // A KPI card's statements, their fence gone and the message's text not at hand, read as the card;
  // a match in them shows as the words the card shows.
  ['Numbers:\nroot = Stats([revenue, churn])\nrevenue = Stat("Revenue", "$48.2k", "+8.1%")\n...',
    'Numbers:\n[chart]\n...', null],
  ['root = Stats([revenue, churn])\nrevenue = Stat("<mark>Revenue</mark>", "$48.2k", "+8.1%")\nchurn = Stat("Churn", "1.8%")',
    '[chart]\n<mark>Revenue</mark> · $48.2k · +8.1%', null],
  // Fences an excerpt kept go; code the page shows as code stays.
  ['```js\nlet <mark>x</mark> = 1;\n```', 'let <mark>x</mark> = 1;', null],
])('%j reads as %j', (input, text, source) => {
  expect(readableSnippet(input, source)).toBe(text);
});
