import { expect, test } from 'vitest';
import { hostOf, sourcesOf } from './sources';

test('fetched pages and searches become sources in stored order; other and malformed entries do not', () => {
  const got = sourcesOf([
    { type: 'search_result', id: 's1', query: 'svelte runes', engine: 'ddg', total_results: 12 },
    { type: 'fetch_result', id: 'f1', url: 'https://example.org/a', title: null, description: null, storage_path: 'fetch/f1.md',
      status: 'success', error: null, source_type: 'user_link' },
    { type: 'fetch_result', id: 'f2', url: 7 },
    { type: 'note', id: 'n1' },
    { type: 'search_result', query: 'no id' },
    null,
  ]);
  expect(got).toEqual([
    { kind: 'search', id: 's1', query: 'svelte runes', engine: 'ddg', total: 12 },
    { kind: 'page', id: 'f1', url: 'https://example.org/a', title: null, description: null, storagePath: 'fetch/f1.md',
      status: 'success', error: null, userLink: true },
  ]);
  expect(sourcesOf(undefined)).toEqual([]);
});

test.each([
  ['https://docs.example.org/x?y', 'docs.example.org'],
  ['http://127.0.0.1:8080/', '127.0.0.1:8080'],
  ['not a url', 'not a url'],
])('the host of %s', (url, host) => {
  expect(hostOf(url)).toBe(host);
});
