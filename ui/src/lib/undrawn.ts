// Characters that a line of text holds but that draw nothing: no glyph, no room. Text copied
// from the page leaves them out, so that a paste holds no more than the reader saw. A run of
// tag characters spells words in the invisible block (U+E0020–E007E mirror ASCII), and half
// of a surrogate pair left on its own ends the text for some clipboards.
//
// What is kept although it draws nothing by itself, because it changes how what stands beside
// it draws: the joiners (U+200C, U+200D: ligatures, emoji sequences), the variation selectors
// (U+FE00–FE0F, U+E0100–E01EF: emoji and ideograph forms) and the direction controls, which
// the page either obeys or shows as marks. A subdivision flag (🏴 and its tag letters, ending
// with U+E007F) keeps its tags: they are what picks the flag that is drawn.

const INVISIBLE =
  /[\u00ad\u034f\u115f\u1160\u17b4\u17b5\u180e\u200b\u2060-\u2064\u206a-\u206f\u3164\ufeff\uffa0]|\u{1bca0}|\u{1bca1}|\u{1bca2}|\u{1bca3}|[\u{1d173}-\u{1d17a}]|[\u{e0000}-\u{e00ff}]|[\u{e01f0}-\u{e0fff}]/gu;

// A subdivision flag: the black flag, two to six tag letters or digits, then the cancel tag.
const FLAG = /\u{1f3f4}[\u{e0030}-\u{e0039}\u{e0061}-\u{e007a}]{2,6}\u{e007f}/gu;

// Halves of a surrogate pair standing alone.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

/** The text without the characters that draw nothing (see above). */
export function withoutUndrawn(text: string): string {
  const cleaned = text.replace(LONE_SURROGATE, '');
  // Most text has none of them: the common case costs one search.
  if (!/[\u00ad\u034f\u115f\u1160\u17b4\u17b5\u180e\u200b\u2060-\u2064\u206a-\u206f\u3164\ufeff\uffa0\ud82f\ud834\udb40-\udb43]/.test(cleaned)) return cleaned;
  let out = '';
  let at = 0;
  for (const flag of cleaned.matchAll(FLAG)) {
    out += cleaned.slice(at, flag.index).replace(INVISIBLE, '') + flag[0];
    at = flag.index + flag[0].length;
  }
  return out + cleaned.slice(at).replace(INVISIBLE, '');
}
