import { expect, test } from 'vitest';
import { deriveLanguages, pushRecent, readRecent, targetSlot } from './translation';

test.each([
  [['de-DE', 'en-US'], { primary: 'de-DE', secondary: 'en-US' }],
  [['de-DE', 'de-AT'], { primary: 'de-DE', secondary: 'en' }],
  [['en-GB'], { primary: 'en-GB', secondary: '' }],
  [['en-US', 'fr-FR'], { primary: 'en-US', secondary: 'fr-FR' }],
  [[], { primary: 'en', secondary: '' }],
])('languages from the locales %j', (locales, expected) => {
  expect(deriveLanguages(locales)).toEqual(expected);
});

test.each([
  ['de', 'de-DE', 'en', 'secondary'],
  ['en', 'de-DE', 'en', 'primary'],
  ['fr', 'de-DE', 'en', 'primary'],
  [null, 'de-DE', 'en', 'primary'],
  ['de', 'de-DE', '', 'primary'],
] as const)('a text detected as %j with %s and %j goes to the %s slot', (detected, primary, secondary, slot) => {
  expect(targetSlot(detected, primary, secondary)).toBe(slot);
});

test('the recent languages keep the latest first, once each, at most five', () => {
  expect(pushRecent(['a', 'b', 'c', 'd', 'e'], 'f')).toEqual(['f', 'a', 'b', 'c', 'd']);
  expect(pushRecent(['a', 'b', 'c'], 'c')).toEqual(['c', 'a', 'b']);
  expect(readRecent('["x", 3, "y"]')).toEqual(['x', 'y']);
  expect(readRecent('{oops')).toEqual([]);
  expect(readRecent(null)).toEqual([]);
});
