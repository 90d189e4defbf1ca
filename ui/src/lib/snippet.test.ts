import { expect, test } from 'vitest';
import { markedSnippet } from './snippet';

test.each([
  ['plain <mark>hit</mark> text', 'plain <mark>hit</mark> text'],
  ['<script>alert(1)</script><mark>x</mark>', '&lt;script&gt;alert(1)&lt;/script&gt;<mark>x</mark>'],
  ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
  ['<mark onclick="x">a</mark>', '&lt;mark onclick=&quot;x&quot;&gt;a</mark>'],
  ['a & b "q"', 'a &amp; b &quot;q&quot;'],
])('only the plain <mark> tags of %j survive', (input, html) => {
  expect(markedSnippet(input)).toBe(html);
});
