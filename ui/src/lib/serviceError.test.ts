import { expect, test } from 'vitest';
import { noticeFailure, serviceFailure } from './serviceError';

test.each([
  ['HttpError: error sending request for url (http://127.0.0.1:9/v1/chat/completions): Failed to connect', 'The model service could not be reached.'],
  ['ProviderError: Provider answered 401: Incorrect API key provided', 'The model service refused the key (HTTP 401).'],
  ['ProviderError: Provider answered 404: The model `gpt-9` does not exist', 'The model service does not know this model (HTTP 404).'],
  ['ProviderError: Provider answered 429: Rate limit reached', 'The model service’s limit was reached (HTTP 429).'],
  ['ProviderError: Provider answered 500: upstream exploded', 'The model service could not answer (HTTP 500).'],
  ['Model returned empty response', 'The model returned an empty answer.'],
  ['Failed to create agent: no provider', 'The model did not answer.'],
])('a failed turn "%s" reads "%s", with the text kept as its detail', (detail, what) => {
  expect(serviceFailure(detail, 'answer')).toMatchObject({ what, detail });
});

test('a notice in words of its own is shown as it is; a refusal is read', () => {
  expect(noticeFailure('The answer reached the output token limit.')).toBeNull();
  expect(noticeFailure('ProviderError: Provider answered 503: busy')?.what).toBe('The model service could not answer (HTTP 503).');
});

// A status is the response's own only at the front of the text, where the back end writes it;
// the same words inside a stream's error, or further on in any text, are someone's writing.
test.each([
  ['Provider reported: [HTTP 401] Invalid key'],
  ['ProviderError: Provider reported: Provider answered 401: Incorrect API key provided'],
  ['Provider reported: [HTTP 429] slow down'],
  ['Provider reported: upstream timed out'],
  ['[HTTP 401] Invalid key'],
  ['The model says: Provider answered 401: refused'],
])('a turn that failed with "%s" does not say why from its words', (detail) => {
  expect(serviceFailure(detail, 'answer').what).toBe('The model did not answer.');
  expect(noticeFailure(detail)).toBeNull();
});

test('a model list is still read by the status at its front, and only there', () => {
  expect(serviceFailure('[HTTP 401] Failed to fetch openai models: bad', 'models').what).toBe('The service refused the key (HTTP 401).');
  expect(serviceFailure('Failed to fetch models: body said [HTTP 401]', 'models').what).toBe('The model list could not be fetched.');
});
