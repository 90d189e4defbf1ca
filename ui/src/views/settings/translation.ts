// The translator's choices: languages derived from the system locales, which way a text goes,
// and the short list of recently used languages.

import { RECENT_LIMIT, readRecent } from '../../state/settings';

export { RECENT_LIMIT, readRecent };

const base = (tag: string) => tag.split(/[-_]/)[0].toLowerCase();

const same = (a: string, b: string) => base(a) === base(b);

export type Slot = 'primary' | 'secondary';

export interface LanguagePair {
  primary: string;
  secondary: string;
}

/** A language to pair with `primary`: the first locale of another language, else English, else none. */
const otherThan = (primary: string, locales: string[]) =>
  locales.find((t) => t && !same(t, primary)) ?? (same(primary, 'en') ? '' : 'en');

/** The primary language is the first locale's; the secondary the next other one, else English. */
export function deriveLanguages(locales: string[]): LanguagePair {
  const primary = locales.find(Boolean) ?? 'en';
  return { primary, secondary: otherThan(primary, locales) };
}

/**
 * A pair of two different languages: a secondary of the primary's language (stored so by an older
 * version, or come by sync) gives its place to another one, as the derived pair would have it.
 */
export function distinctPair({ primary, secondary }: LanguagePair, locales: string[]): LanguagePair {
  return secondary && same(primary, secondary) ? { primary, secondary: otherThan(primary, locales) } : { primary, secondary };
}

/**
 * The pair after the user picks `tag` for `slot`. A pair is two different languages: picking the
 * other slot's language swaps the two; picking the primary's language as the other one while there
 * is none changes nothing, as the primary cannot be left without a language.
 */
export function pickLanguage(pair: LanguagePair, slot: Slot, tag: string, locales: string[]): LanguagePair {
  if (slot === 'primary') return tag ? distinctPair(takePrimary(tag, pair.primary, pair.secondary), locales) : pair;
  if (!tag || !same(tag, pair.primary)) return distinctPair({ primary: pair.primary, secondary: tag }, locales);
  return pair.secondary ? { primary: pair.secondary, secondary: tag } : pair;
}

/**
 * The turned-down suggestions after the user picked `primary` here: a language picked on this
 * computer is its answer, so the computer's own, when it is another, is not offered on top of it.
 */
export function dismissedOnPick(dismissed: string[], locales: string[], primary: string): string[] {
  const own = locales.find(Boolean);
  return own && !same(own, primary) ? dismissSuggestion(dismissed, own) : dismissed;
}

/**
 * The language to offer as the primary one: this computer's own, when the user chose another and
 * has not turned it down. A choice made on this computer turns it down (`dismissedOnPick`), so it
 * is offered for a choice that came by sync from another device. Until the user chooses, the
 * primary follows the computer anyway and there is nothing to offer.
 */
export function primarySuggestion(locales: string[], primary: string, setByUser: boolean, dismissed: string[]): string | null {
  const own = locales.find(Boolean);
  if (!setByUser || !own || base(own) === base(primary)) return null;
  return dismissed.some((d) => base(d) === base(own)) ? null : own;
}

/** The two languages with `suggested` taken as the primary: an other language that is the same gives its place to the old primary. */
export function takePrimary(suggested: string, primary: string, secondary: string): LanguagePair {
  return { primary: suggested, secondary: secondary && same(secondary, suggested) ? primary : secondary };
}

/** The turned-down suggestions after turning down `tag`: each once. */
export const dismissSuggestion = (dismissed: string[], tag: string): string[] =>
  dismissed.includes(tag) ? dismissed : [...dismissed, tag];

/**
 * The slot a text is translated into: the chosen one (the primary when there is no secondary
 * language), unless the text is already in that slot's language; then the other one, if any.
 * So with the primary chosen, a text in the primary language goes to the secondary one and
 * anything else to the primary.
 */
export function targetSlot(detected: string | null, primary: string, secondary: string, chosen: Slot = 'primary'): Slot {
  const slot: Slot = chosen === 'secondary' && secondary ? 'secondary' : 'primary';
  const [into, other] = slot === 'primary' ? [primary, secondary] : [secondary, primary];
  if (detected && other && base(detected) === base(into)) return slot === 'primary' ? 'secondary' : 'primary';
  return slot;
}

/** The recent list after using `tag`: it comes first, once, and the list keeps at most five. */
export function pushRecent(recent: string[], tag: string): string[] {
  return [tag, ...recent.filter((t) => t !== tag)].slice(0, RECENT_LIMIT);
}

export const translationPrompt = (target: string) =>
  `Translate the user's text into the language with the code "${target}". Answer with the translation only, ` +
  'keeping its formatting, with no notes or quotes around it.';

/** The languages the program tells apart in a text: the ones a translation can come from and go to. */
export const LANGUAGES = ['en', 'ru', 'es', 'pt', 'it', 'fr', 'de', 'uk', 'ar', 'hi', 'ja', 'pl', 'ko', 'da', 'sv', 'fi',
  'tr', 'nl', 'cs', 'vi', 'th', 'id', 'zh-Hans', 'zh-Hant'];

let names: Intl.DisplayNames | null = null;

/** A language code as the user reads it ("de" is German, "zh-Hant" Traditional Chinese); the code itself if unknown. */
export function languageName(code: string): string {
  names ??= new Intl.DisplayNames(['en'], { type: 'language', fallback: 'code' });
  try {
    return names.of(code) ?? code;
  } catch {
    return code; // not a well-formed tag: a name typed by hand earlier
  }
}

/**
 * The languages to pick from, by name: the known ones, and any chosen or used before that is not
 * among them (a system locale such as "en-GB"), so that no choice is lost.
 */
export function languageChoices(chosen: string[], recent: string[]): { code: string; name: string }[] {
  const codes = [...new Set([...LANGUAGES, ...chosen, ...recent].filter((c) => c.trim()))];
  return codes.map((code) => ({ code, name: languageName(code) })).sort((a, b) => a.name.localeCompare(b.name, 'en'));
}
