import { expect, test } from 'vitest';
import { renderAtOnce } from '../render/testing';
import { urlsIn } from './urls';

// Each text's addresses: what a message with it fetches, and the http(s) links the renderer draws
// for the same text.
test.each([
  ['prose', 'read https://example.org/a and http://127.0.0.1:8080/x?y=1#z', ['https://example.org/a', 'http://127.0.0.1:8080/x?y=1#z']],
  ['a full stop', 'See https://example.org/page.', ['https://example.org/page']],
  ['an ellipsis', 'it goes on at https://example.com/end…', ['https://example.com/end']],
  ['other punctuation', 'https://a.example/x?y=1&z=2#f; then https://b.example/! or https://c.example/d, then', ['https://a.example/x?y=1&z=2#f', 'https://b.example/', 'https://c.example/d']],
  ['round brackets', '(see https://example.org/a), then', ['https://example.org/a']],
  ['a bracket the address opened', 'https://en.example.org/wiki/Tide_(disambiguation) is one', ['https://en.example.org/wiki/Tide_(disambiguation)']],
  ['guillemets', '«https://example.com/q» and ‹https://example.com/r›', ['https://example.com/q', 'https://example.com/r']],
  ['quotation marks', '"https://q.example/x" “https://c.example/d” \'https://s.example/t\'', ['https://q.example/x', 'https://c.example/d', 'https://s.example/t']],
  ['an autolink', 'mail <https://r.example/y>', ['https://r.example/y']],
  ['emphasis around it', '**https://a.example/b** and *https://a.example/c*', ['https://a.example/b', 'https://a.example/c']],
  ['a Markdown link', 'the [report](https://a.example/report "Q3") is out', ['https://a.example/report']],
  // The label is not a link of its own: the page opened (and fetched) is the link's target.
  ['an address as a link label', '[https://shown.example/a](https://real.example/b)', ['https://real.example/b']],
  ['a spaced target', '[notes](<https://a.example/my notes>)', ['https://a.example/my%20notes']],
  ['code', 'run `curl https://code.example/x` then\n\n```\nhttps://fence.example/y\n```\n', []],
  ['the same address twice', 'twice https://a.example/ and https://a.example/', ['https://a.example/']],
  ['no web address', 'ftp://files.example/x file:///etc/passwd javascript:alert(1) [x](/relative) https:// http:// no address', []],
])('%s', async (_name, text, urls) => {
  expect(urlsIn(text)).toEqual(urls);
  const rendered = await renderAtOnce(text);
  const links = [...rendered.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')!).filter((h) => /^https?:/.test(h));
  expect([...new Set(links)]).toEqual(urls);
  rendered.remove();
});
