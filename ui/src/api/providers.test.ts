// @vitest-environment jsdom
import { expect, test } from 'vitest';
import { modelListCall, type ConnectionArgs } from './providers';

const c = (providerType: string, apiKey: string | null = 'k', baseUrl: string | null = null): ConnectionArgs => ({
  providerType, apiKey, baseUrl, apiStyle: null,
});

test.each<[string, ConnectionArgs, string, Record<string, unknown>]>([
  ['OpenAI lists through its own command', c('openai'), 'fetch_openai_models', { apiKey: 'k', baseUrl: null }],
  ['OpenRouter through its own', c('openrouter', 'k', 'https://r/api/v1'), 'fetch_openrouter_models',
    { apiKey: 'k', baseUrl: 'https://r/api/v1' }],
  ['Ollama with no address takes the local default', c('ollama', null), 'fetch_ollama_models',
    { baseUrl: 'http://127.0.0.1:11434' }],
  ['Ollama with an address keeps it', c('ollama', null, 'http://h:1'), 'fetch_ollama_models', { baseUrl: 'http://h:1' }],
  ['Anthropic and its compatible servers share one command', c('custom_anthropic', 'k', 'http://a'),
    'fetch_anthropic_models', { apiKey: 'k', baseUrl: 'http://a' }],
  ['an OpenAI-compatible server lists as type openai', c('custom_openai', null, 'http://s/v1'), 'fetch_provider_models',
    { providerType: 'openai', apiKey: '', baseUrl: 'http://s/v1' }],
  ['a keyless local server gets the placeholder key', c('lmstudio', null, 'http://l/v1'), 'fetch_provider_models',
    { providerType: 'lmstudio', apiKey: 'no-key', baseUrl: 'http://l/v1' }],
  ['a keyless local server keeps a typed key', c('ovms', 'typed', 'http://o/v1'), 'fetch_provider_models',
    { providerType: 'ovms', apiKey: 'typed', baseUrl: 'http://o/v1' }],
  ['any other type lists under its own type', c('groq', 'k', 'https://g/v1'), 'fetch_provider_models',
    { providerType: 'groq', apiKey: 'k', baseUrl: 'https://g/v1' }],
])('%s', (_name, conn, command, args) => {
  expect(modelListCall(conn)).toEqual({ command, args });
});
