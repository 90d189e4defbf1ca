import { expect, test } from 'vitest';
import { readProviderRoutes } from '../../../tests/ui/provider-routes.mjs';
import { LOGO_KEYS, logoSrc, modelFamilyLogo, modelLogo, providerLogo } from './logos';

test.each([
  ['anthropic', 'anthropic'],
  ['openai', 'gpt'],
  ['xai', 'grok'],
  ['dashscope', 'bailian'],
  ['xirang', 'statecloud'],
  ['github_models', 'github'],
  // Services the logo set lacks, with a mark of our own.
  ['gpustack', 'gpustack'],
  ['mira', 'mira'],
  ['ovms', 'ovms'],
  // No logo: a server of the user's own, a service with no mark, and texts that are no
  // provider type at all, including the names every plain object answers to.
  ['custom_openai', null],
  ['custom_anthropic', null],
  ['galadriel', null],
  ['no_such_type', null],
  ['', null],
  ['constructor', null],
  ['__proto__', null],
  ['toString', null],
])('provider type %j shows logo %j', (type, expected) => {
  expect(providerLogo(type)).toBe(expected);
});

test('every routed type maps to a logo that exists, or to none', () => {
  for (const { type } of readProviderRoutes()) {
    const key = providerLogo(type);
    if (key === null) continue;
    expect(LOGO_KEYS, type).toContain(key);
    expect(logoSrc(key), type).toMatch(/\.svg($|\?)/);
  }
});

test.each([
  ['claude-3-5-sonnet-20241022', 'claude'],
  ['anthropic/claude-opus-4', 'claude'],
  ['gpt-4o-mini', 'gpt'],
  ['o3-mini', 'gpt'],
  ['openai/o1', 'gpt'],
  ['Qwen/Qwen3-32B', 'qwen'],
  ['qwq-32b', 'qwen'],
  ['meta-llama/Llama-3.3-70B-Instruct', 'llama'],
  ['gemma-2-9b-it', 'gemma'],
  ['gemini-2.5-pro', 'gemini'],
  ['codegeex-4', 'codegeex'],
  ['glm-4-plus', 'zhipu'],
  ['deepseek-reasoner', 'deepseek'],
  ['mixtral-8x7b', 'mistral'],
  ['command-r-plus', 'cohere'],
  ['yi-lightning', 'yi'],
  ['kimi-k2', 'moonshot'],
  ['solar-pro', 'upstage'],
  // Not a family: an "o" and a digit inside a word, "yi" inside a word, and a local test model.
  ['pro1-model', null],
  ['taiyi-7b', null],
  ['scripted-model', null],
])('model %j belongs to family %j', (id, expected) => {
  expect(modelFamilyLogo(id)).toBe(expected);
});

test('a model takes its family logo first, then its service, then the badge', () => {
  expect(modelLogo('claude-sonnet-4', 'openrouter')).toBe('claude');
  expect(modelLogo('scripted-model', 'deepseek')).toBe('deepseek');
  expect(modelLogo('scripted-model', 'custom_openai')).toBeNull();
  expect(modelLogo('scripted-model', undefined)).toBeNull();
});
