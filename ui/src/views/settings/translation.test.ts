import { expect, test } from 'vitest';
import {
  deriveLanguages, dismissedOnPick, dismissSuggestion, distinctPair, languageChoices, languageName, pickLanguage, primarySuggestion,
  pushRecent, readRecent, takePrimary, targetSlot, type LanguagePair, type Slot,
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

const pair = (primary: string, secondary: string): LanguagePair => ({ primary, secondary });
const german = ['de-DE'];

test.each([
  // On a German computer the derived pair is German and English; picking English as the primary swaps them.
  ['a primary that is the other language', german, pair('de-DE', 'en'), 'primary', 'en', pair('en', 'de-DE')],
  ['the other language that is the primary', german, pair('de-DE', 'en'), 'secondary', 'de', pair('en', 'de')],
  ['a primary of the other\'s language in another region', german, pair('de-DE', 'en-GB'), 'primary', 'en-US', pair('en-US', 'de-DE')],
  ['a third language as the primary', german, pair('de-DE', 'en'), 'primary', 'fr', pair('fr', 'en')],
  ['a third language as the other', german, pair('de-DE', 'en'), 'secondary', 'fr', pair('de-DE', 'fr')],
  ['no other language', german, pair('de-DE', 'en'), 'secondary', '', pair('de-DE', '')],
  // With no other language to swap with, the primary keeps its language and the pick changes nothing.
  ['the primary\'s language as the other while there is none', german, pair('de-DE', ''), 'secondary', 'de-AT', pair('de-DE', '')],
  ['the same primary again', german, pair('de-DE', 'en'), 'primary', 'de-DE', pair('de-DE', 'en')],
  // A pair stored as one language twice is mended by any pick.
  ['English again as the primary of a pair stored as English twice', german, pair('en', 'en'), 'primary', 'en', pair('en', 'de-DE')],
  ['English as the primary of English twice on an English computer', ['en-US'], pair('en', 'en'), 'primary', 'en', pair('en', '')],
] as [string, string[], LanguagePair, Slot, string, LanguagePair][])('picking %s gives two different languages', (_what, locales, before, slot, tag, after) => {
  const picked = pickLanguage(before, slot, tag, locales);
  expect(picked).toEqual(after);
});

test.each([
  [pair('en', 'en'), german, pair('en', 'de-DE')],
  [pair('de', 'de-DE'), german, pair('de', 'en')],
  [pair('en-GB', 'en-US'), ['en-GB'], pair('en-GB', '')],
  [pair('en', 'fr'), german, pair('en', 'fr')],
  [pair('en', ''), german, pair('en', '')],
])('the stored pair %j on a computer of %j is shown as %j', (stored, locales, shown) => {
  expect(distinctPair(stored, locales)).toEqual(shown);
});

test('a primary picked on this computer turns down the offer of its own language, so it is not made at once', () => {
  // On a German computer the user picks English: German is not offered on top of the pick.
  const dismissed = dismissedOnPick([], german, 'en');
  expect(dismissed).toEqual(['de-DE']);
  expect(primarySuggestion(german, 'en', true, dismissed)).toBeNull();
  // Picking the computer's own language, or on a computer that names none, turns nothing down.
  expect(dismissedOnPick(['fr'], german, 'de')).toEqual(['fr']);
  expect(dismissedOnPick([], [], 'en')).toEqual([]);
});

test('taking the offered language never leaves a pair of one language', () => {
  for (const [primary, secondary] of [['en', 'en'], ['en', 'de'], ['en', 'de-AT'], ['fr', 'de'], ['en', '']]) {
    const taken = pickLanguage(pair(primary, secondary), 'primary', 'de-DE', german);
    expect(taken.primary).toBe('de-DE');
    expect(taken.secondary.split('-')[0]).not.toBe('de');
  }
});
