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
