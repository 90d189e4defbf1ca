import { expect, test } from 'vitest';
import { readProviderRoutes } from '../../../tests/ui/provider-routes.mjs';
import { apiKeyError, httpUrlError } from '../views/settings/forms';
import { PROVIDER_GROUPS, PROVIDER_TYPES, listBaseUrl, providerType, providerTypesIn } from './providerTypes';

// The back end's route table, read from its source: the list the page offers must be exactly
// the types the program routes, with the key rule and the default address each route has.
const routes = readProviderRoutes();

test('the picker offers every type the back end routes, once, and nothing else', () => {
  const offered = PROVIDER_TYPES.map((p) => p.type);
  expect(new Set(offered).size).toBe(offered.length);
  expect([...offered].sort()).toEqual(routes.map((r) => r.type).sort());
  // Every type sits in one of the picker's groups, so none is left out of the list shown.
  expect(PROVIDER_GROUPS.flatMap((g) => providerTypesIn(g.group)).length).toBe(offered.length);
});

test.each(routes.map((r) => [r.type, r] as const))('%s: key, base URL and API style follow its route', (type, route) => {
  const info = providerType(type)!;
  // A key is asked for exactly where the route refuses to run without one.
  expect(info.needsKey).toBe(route.key === 'required');
  expect(apiKeyError(info.needsKey, '') === null).toBe(route.key !== 'required');
  // The back end's own default is what a blank field means, and what the placeholder shows.
  if (route.defaultBaseUrl) {
    expect(info.defaultBaseUrl).toBe(route.defaultBaseUrl);
    expect(info.needsBaseUrl).toBe(false);
  }
  // A field the user must fill shows an address of the right form, never a bare "https://…".
  expect(httpUrlError(info.exampleBaseUrl, true)).toBeNull();
  expect(info.needsBaseUrl).toBe(!info.defaultBaseUrl);
  // A route that fixes the dialect gets it; only a server of the user's own lets one choose.
  if (route.apiStyle) expect(info.apiStyles).toContain(route.apiStyle);
  expect(info.apiStyles.length > 1).toBe(type === 'custom_openai');
});

test.each([
  ['fireworks', null, 'https://api.fireworks.ai/inference/v1'],
  ['fireworks', 'http://127.0.0.1:9000/v1', 'http://127.0.0.1:9000/v1'],
  ['custom_openai', null, null],
  ['azure', null, null],
])('a %s model list with base URL %j asks %j', (type, typed, expected) => {
  expect(listBaseUrl(providerType(type)!, typed)).toBe(expected);
});
