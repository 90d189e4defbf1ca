import { describe, expect, test } from 'vitest';
import { listFailure, modelRows } from './modelList';

describe('a refused model list, told in words', () => {
  test.each([
    ['error sending request for url (http://127.0.0.1:9/v1/models)', 'The address cannot be reached.'],
    ['[HTTP 401] Failed to fetch openai models: {"error":"bad key"}', 'The service refused the key (HTTP 401).'],
    ['[HTTP 403] Failed to fetch Anthropic models: forbidden', 'The service refused the key (HTTP 403).'],
    ['[HTTP 404] Failed to fetch openai models: ', 'The service has no model list at this address (HTTP 404).'],
    ['[HTTP 500] Failed to fetch Ollama models: oops', 'The service refused the request (HTTP 500).'],
    ['error decoding response body', 'The answer was not a model list.'],
    ['builder error', 'The request could not be made from these fields.'],
    ['something else entirely', 'The model list could not be fetched.'],
  ])('%s', (detail, what) => {
    const f = listFailure(detail);
    expect(f.what).toBe(what);
    expect(f.detail).toBe(detail);
    expect(f.check).toMatch(/^Check /);
  });
});

describe('the one model list of a provider form', () => {
  const info = (id: string) => ({ id, name: id.toUpperCase(), description: null, context_length: null, pricing: null });

  test('added models first, then each fetched one not yet added, once, even when the service lists it twice', () => {
    const entries = [{ model_id: 'b', name: 'Bee' }, { model_id: 'z', name: 'Zed' }];
    const rows = modelRows(entries, [info('a'), info('b'), info('c'), info('a')]);
    expect(rows.map((r) => (r.kind === 'added' ? ['added', r.entry.model_id, r.index, r.listed] : ['offered', r.info.id])))
      .toEqual([['added', 'b', 0, true], ['added', 'z', 1, false], ['offered', 'a'], ['offered', 'c']]);
    expect(modelRows(entries, null).map((r) => r.kind)).toEqual(['added', 'added']);
  });
});
