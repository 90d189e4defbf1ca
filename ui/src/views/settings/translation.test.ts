import { expect, test } from 'vitest';
import {
  deriveLanguages, dismissSuggestion, languageChoices, languageName, primarySuggestion, pushRecent, readRecent, takePrimary,
  targetSlot,
} from './translation';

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

test.each([
  ['en', 'de-DE', 'en', 'primary'],
  ['de', 'de-DE', 'en', 'secondary'],
  ['fr', 'de-DE', 'en', 'secondary'],
  [null, 'de-DE', 'en', 'secondary'],
  ['de', 'de-DE', '', 'primary'],
] as const)('with the secondary slot chosen, a text detected as %j with %s and %j goes to the %s slot', (detected, primary, secondary, slot) => {
  expect(targetSlot(detected, primary, secondary, 'secondary')).toBe(slot);
});

test('the recent languages keep the latest first, once each, at most five', () => {
  expect(pushRecent(['a', 'b', 'c', 'd', 'e'], 'f')).toEqual(['f', 'a', 'b', 'c', 'd']);
  expect(pushRecent(['a', 'b', 'c'], 'c')).toEqual(['c', 'a', 'b']);
  expect(readRecent('["x", 3, "y"]')).toEqual(['x', 'y']);
  expect(readRecent('{oops')).toEqual([]);
  expect(readRecent(null)).toEqual([]);
});

test.each([
  ['de', 'German'],
  ['zh-Hant', 'Traditional Chinese'],
  ['en-GB', 'British English'],
  ['not a tag', 'not a tag'],
])('the language %j reads as %j', (code, name) => {
  expect(languageName(code)).toBe(name);
});

test('the choices are named and sorted by name, and keep a chosen locale that is not among the known ones', () => {
  const choices = languageChoices(['en-GB', ''], ['fr', 'pt-BR']);
  const names = choices.map((c) => c.name);
  expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b, 'en')));
  expect(choices.find((c) => c.code === 'en-GB')?.name).toBe('British English');
  expect(choices.find((c) => c.code === 'pt-BR')?.name).toBe('Brazilian Portuguese');
  expect(choices.filter((c) => c.code === 'fr')).toHaveLength(1);
  expect(choices.some((c) => c.code === '')).toBe(false);
  expect(choices).toHaveLength(26);
});

test.each([
  // The user chose English; this computer speaks German.
  [['de-DE', 'en-US'], 'en', true, [], 'de-DE'],
  // Turned down before, as a whole language: another German locale is not offered either.
  [['de-AT'], 'en', true, ['de-DE'], null],
  // The same language as the chosen one, in another region.
  [['en-GB'], 'en-US', true, [], null],
  // Not chosen by the user: the primary follows the computer already.
  [['de-DE'], 'en', false, [], null],
  // The computer names no language.
  [[], 'en', true, [], null],
  [[''], 'en', true, [], null],
] as const)('with locales %j and %j chosen (by the user: %j), turned down %j, the suggestion is %j',
  (locales, primary, setByUser, dismissed, expected) => {
    expect(primarySuggestion([...locales], primary, setByUser, [...dismissed])).toBe(expected);
  });

test('taking a suggested primary moves the old one into the other slot only when that held the suggestion', () => {
  expect(takePrimary('de-DE', 'en', 'de')).toEqual({ primary: 'de-DE', secondary: 'en' });
  expect(takePrimary('de-DE', 'en', 'fr')).toEqual({ primary: 'de-DE', secondary: 'fr' });
  expect(takePrimary('de-DE', 'en', '')).toEqual({ primary: 'de-DE', secondary: '' });
  expect(dismissSuggestion(['fr'], 'de-DE')).toEqual(['fr', 'de-DE']);
  expect(dismissSuggestion(['de-DE'], 'de-DE')).toEqual(['de-DE']);
});
