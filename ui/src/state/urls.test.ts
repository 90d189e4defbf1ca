import { expect, test } from 'vitest';
import { urlsIn } from './urls';

test.each([
  ['read https://example.org/a and http://127.0.0.1:8080/x?y=1#z', ['https://example.org/a', 'http://127.0.0.1:8080/x?y=1#z']],
  ['See https://example.org/page.', ['https://example.org/page']],
  ['(see https://example.org/a), then', ['https://example.org/a']],
  ['https://en.example.org/wiki/Tide_(disambiguation) is one', ['https://en.example.org/wiki/Tide_(disambiguation)']],
  ['twice https://a.example/ and https://a.example/', ['https://a.example/']],
  ['"https://q.example/x" <https://r.example/y>', ['https://q.example/x', 'https://r.example/y']],
  ['ftp://files.example/x file:///etc/passwd javascript:alert(1) https:// http://', []],
  ['no address here', []],
])('%j', (text, urls) => {
  expect(urlsIn(text)).toEqual(urls);
});
