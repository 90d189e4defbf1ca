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

// A cause is the back end's own only at the front of its text, written from the failure's kind.
// A malformed frame's error quotes the frame: whatever words the frame holds, it reads as an
// answer that could not be read, never as a service that could not be reached.
const UNREACHABLE = 'The model service could not be reached.';
const UNREADABLE = 'The model service’s answer could not be read.';
const quoted = (words: string) =>
  `JsonError: [json.exception.parse_error.101] parse error at line 1, column 60: syntax error while parsing value - ` +
  `invalid string: forbidden character after backslash; last read: '"${words} \\q'`;
test.each([
  [quoted('Connection refused … timed out'), UNREADABLE],
  [quoted('error decoding response body'), UNREADABLE],
  [quoted('error sending request for url (http://127.0.0.1:9/v1): Failed to connect'), UNREADABLE],
  [quoted('Provider answered 401: refused'), UNREADABLE],
  [quoted('plain words'), UNREADABLE],
  ['ProviderError: Provider reported: error sending request for url (http://127.0.0.1:9): Connection refused', 'The model did not answer.'],
  ['ProviderError: Provider reported: error decoding response body', 'The model did not answer.'],
  ['ResponseError: Response contained no choices: Connection refused, timed out', 'The model did not answer.'],
  ['HttpError: Provider stopped sending for 120 s; error decoding response body', 'The model did not answer.'],
  ['Failed to create agent: error sending request for url (x)', 'The model did not answer.'],
  ['HttpError: error sending request for url (http://127.0.0.1:9/v1/chat/completions): Couldn’t connect to server', UNREACHABLE],
  ['HttpError: error sending request for url (https://nowhere.invalid/v1/chat/completions): Could not resolve host: nowhere.invalid', UNREACHABLE],
  ['IncompleteStream: the response stream ended before the provider finished the answer', 'The answer was cut off before its end.'],
])('a turn that failed with "%s" reads "%s"', (detail, what) => {
  expect(serviceFailure(detail, 'answer')).toMatchObject({ what, detail });
});

test.each([
  ['error sending request for url (http://127.0.0.1:9/v1/models)', 'The address cannot be reached.'],
  ['error decoding response body', 'The answer was not a model list.'],
  ['builder error', 'The request could not be made from these fields.'],
  ['[HTTP 500] Failed to fetch openai models: error sending request for url (x): Connection refused', 'The service refused the request (HTTP 500).'],
  ['[HTTP 200] Failed to fetch openai models: error decoding response body', 'The service refused the request (HTTP 200).'],
  ['relative URL without a base: error sending request, timed out, builder error', 'The model list could not be fetched.'],
])('a model list that failed with "%s" reads "%s"', (detail, what) => {
  expect(serviceFailure(detail, 'models').what).toBe(what);
});
