import { expect, test } from 'vitest';
import { connectionOf } from '../../api/providers';
import { PROVIDER_TYPES, providerType } from '../../api/providerTypes';
import { apiKeyError, emptyPresetDraft, httpUrlError, optionalNumber, parsePairs, readPresetDraft, skillFolderError } from './forms';

test.each([
  ['', {}, { ok: true, value: null }],
  ['0.7', {}, { ok: true, value: 0.7 }],
  ['-2', {}, { ok: true, value: -2 }],
  ['.5', {}, { ok: true, value: 0.5 }],
  ['1e3', {}, { ok: false }],
  ['abc', {}, { ok: false }],
  ['4096', { integer: true }, { ok: true, value: 4096 }],
  ['4096.5', { integer: true }, { ok: false }],
  ['4e3', { integer: true }, { ok: false }],
  ['99999999999999999999', { integer: true }, { ok: false }],
])('optionalNumber(%j, %j)', (text, o, expected) => {
  expect(optionalNumber(text, 'X', o)).toMatchObject(expected);
});

test('a preset draft becomes the request with blanks as null, or names each bad field', () => {
  const good = readPresetDraft({ ...emptyPresetDraft(), name: ' Mine ', temperature: '1', max_tokens: '4096',
    additional_params: '{"seed": 3}' });
  expect(good.fields).toEqual({ name: 'Mine', description: null, temperature: 1, max_tokens: 4096, top_p: null,
    frequency_penalty: null, presence_penalty: null, additional_params: { seed: 3 } });
  const bad = readPresetDraft({ ...emptyPresetDraft(), name: ' ', max_tokens: '1.5', additional_params: '[1]' });
  expect(bad.fields).toBeNull();
  expect(Object.keys(bad.errors).sort()).toEqual(['additional_params', 'max_tokens', 'name']);
  expect(readPresetDraft({ ...emptyPresetDraft(), name: 'n', additional_params: '{oops' }).errors.additional_params)
    .toMatch(/not valid JSON/);
});

test.each([
  ['', true, /needs a base URL/],
  ['', false, null],
  ['http://127.0.0.1:8080/v1', true, null],
  ['ftp://host', true, /http/],
  ['not a url', false, /not a valid/],
])('httpUrlError(%j, required %s)', (text, required, expected) => {
  const e = httpUrlError(text, required);
  if (expected === null) expect(e).toBeNull();
  else expect(e).toMatch(expected);
});

test('pairs keep the value after the first separator and report the first bad line', () => {
  expect(parsePairs('A=1\n\n B = x=y \n', '=')).toEqual({ ok: true, value: { A: '1', B: 'x=y' } });
  expect(parsePairs('Authorization: Bearer t:1', ':')).toEqual({ ok: true, value: { Authorization: 'Bearer t:1' } });
  expect(parsePairs('A=1\n=2', '=')).toMatchObject({ ok: false, error: expect.stringMatching(/^Line 2/) });
  expect(parsePairs('novalue', '=')).toMatchObject({ ok: false });
});

test.each([
  ['', /needs a folder name/],
  ['  ', /needs a folder name/],
  ['.hidden', /dot/],
  ['a/b', /slash/],
  ['a\\b', /slash/],
  ['C:x', /drive/],
  ['my-skill', null],
  ['räksmörgås notes', null],
])('skill folder %j', (name, expected) => {
  const e = skillFolderError(name);
  if (expected === null) expect(e).toBeNull();
  else expect(e).toMatch(expected);
});

// The provider types the back end builds without a key: servers of the user's own, which may
// take none, and the local servers. Every other route answers "API key required" without one.
const KEY_FREE = ['custom_openai', 'custom_anthropic', 'ollama', 'lmstudio', 'gpustack', 'ovms'];

test('the set-up forms ask for a key exactly where the back end needs one', () => {
  expect(PROVIDER_TYPES.filter((p) => !p.needsKey).map((p) => p.type).sort()).toEqual([...KEY_FREE].sort());
  for (const p of PROVIDER_TYPES) {
    expect(apiKeyError(p.needsKey, ' ') === null, p.type).toBe(KEY_FREE.includes(p.type));
    expect(apiKeyError(p.needsKey, 'sk-typed'), p.type).toBeNull();
  }
  expect(apiKeyError(true, '')).toBe('This service needs an API key.');
});

test('a blank key of an OpenAI-compatible server is sent as no key', () => {
  const info = providerType('custom_openai')!;
  expect(apiKeyError(info.needsKey, '')).toBeNull();
  expect(connectionOf(info.type, '  ', ' http://127.0.0.1:8080/v1 ', info.apiStyles, 'chat_completions')).toEqual({
    providerType: 'custom_openai', apiKey: null, baseUrl: 'http://127.0.0.1:8080/v1', apiStyle: 'chat_completions',
  });
});
