// The translator's choices: languages derived from the system locales, which way a text goes,
// and the short list of recently used languages.

import { RECENT_LIMIT, readRecent } from '../../state/settings';

export { RECENT_LIMIT, readRecent };

const base = (tag: string) => tag.split(/[-_]/)[0].toLowerCase();

/** The primary language is the first locale's; the secondary the next other one, else English. */
export function deriveLanguages(locales: string[]): { primary: string; secondary: string } {
  const tags = locales.filter(Boolean);
  const primary = tags[0] ?? 'en';
  const other = tags.find((t) => base(t) !== base(primary));
  return { primary, secondary: other ?? (base(primary) === 'en' ? '' : 'en') };
}

/**
 * The language to offer as the primary one: this computer's own, when the user chose another
 * (here, or on a device whose settings came by sync) and has not turned it down before. Until the
 * user chooses, the primary follows the computer anyway and there is nothing to offer.
 */
export function primarySuggestion(locales: string[], primary: string, setByUser: boolean, dismissed: string[]): string | null {
  const own = locales.find(Boolean);
  if (!setByUser || !own || base(own) === base(primary)) return null;
  return dismissed.some((d) => base(d) === base(own)) ? null : own;
}

/** The two languages with `suggested` taken as the primary: an other language that is the same gives its place to the old primary. */
export function takePrimary(suggested: string, primary: string, secondary: string): { primary: string; secondary: string } {
  return { primary: suggested, secondary: secondary && base(secondary) === base(suggested) ? primary : secondary };
}

/** The turned-down suggestions after turning down `tag`: each once. */
export const dismissSuggestion = (dismissed: string[], tag: string): string[] =>
  dismissed.includes(tag) ? dismissed : [...dismissed, tag];

export type Slot = 'primary' | 'secondary';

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
