import { expect, test } from 'vitest';
import { snippetParts } from './snippet';

const shown = (snippet: string) => snippetParts(snippet).map((p) => (p.marked ? `[${p.text}]` : p.text)).join('');

test.each([
  ['plain <mark>hit</mark> text', 'plain [hit] text'],
  // As the back end writes a message that held markup: shown once as the characters it held.
  ['&lt;script&gt;alert(1)&lt;/script&gt;<mark>x</mark>', '<script>alert(1)</script>[x]'],
  ['&lt;img src=x onerror=alert(1)&gt;', '<img src=x onerror=alert(1)>'],
  // Anything but the plain marks is text.
  ['<script>alert(1)</script><mark onclick="x">a</mark>', '<script>alert(1)</script><mark onclick="x">a</mark>'],
  ['a & b "q" &amp;', 'a & b "q" &amp;'],
  ['<mark>a</mark><mark>b</mark> and an open <mark>c', '[a][b] and an open <mark>c'],
])('%j shows as %j', (input, text) => {
  expect(shown(input)).toBe(text);
});
