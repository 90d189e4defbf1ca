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

/** A text in the primary language goes to the secondary one; anything else to the primary. */
export function targetSlot(detected: string | null, primary: string, secondary: string): 'primary' | 'secondary' {
  return detected && secondary && base(detected) === base(primary) ? 'secondary' : 'primary';
}

/** The recent list after using `tag`: it comes first, once, and the list keeps at most five. */
export function pushRecent(recent: string[], tag: string): string[] {
  return [tag, ...recent.filter((t) => t !== tag)].slice(0, RECENT_LIMIT);
}

export const translationPrompt = (target: string) =>
  `Translate the user's text into the language with the code "${target}". Answer with the translation only, ` +
  'keeping its formatting, with no notes or quotes around it.';
