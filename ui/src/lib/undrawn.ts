// Characters that a line of text holds but that draw nothing: no glyph, no room. Text copied
// from the page leaves them out, so that a paste holds no more than the reader saw. A run of
// tag characters spells words in the invisible block (U+E0020–E007E mirror ASCII), and half
// of a surrogate pair left on its own ends the text for some clipboards.
//
// Some characters draw nothing themselves but change how what stands beside them draws. Each is
// kept only where it can do that, and once: a run of them changes no more than one does, and
// a run is just what spells a hidden line in bits (one joiner or mark or another, a selector for
// each byte).
// - A whole emoji sequence keeps its joiners, selectors, keycap and tags: they pick what is drawn.
// - A joiner (U+200C, U+200D) joins or parts the letters of the scripts that join or form
//   conjuncts (Arabic, the Indic scripts…), and joins two emoji: kept, one, beside such a letter
//   or between two emoji.
// - A variation selector picks a form of the character just before it: kept, one, right after a
//   character that has such forms (an emoji or a keycap base for U+FE0E/FE0F; a mathematical
//   symbol, an ideograph, a quotation mark, Myanmar, Phags-pa, Manichaean or a hieroglyph for
//   U+FE00–FE0D; an ideograph for U+E0100–E01EF; a Mongolian letter for its own selectors).
// - Direction marks (U+200E, U+200F, U+061C) move the text around them only in a line that
//   holds right-to-left letters; there, of a run of them the first and the last say all that
//   the run says.
// - An embedding or isolate that holds nothing is left out with the control that closes it.
// The other direction controls are kept: the page either obeys them or shows them as marks.

const INVISIBLE =
  /[\u00ad\u034f\u115f\u1160\u17b4\u17b5\u180e\u200b\u2060-\u2064\u206a-\u206f\u3164\ufeff\uffa0]|\u{1bca0}|\u{1bca1}|\u{1bca2}|\u{1bca3}|[\u{1d173}-\u{1d17a}]|[\u{e0000}-\u{e00ff}]|[\u{e01f0}-\u{e0fff}]/u;

// Everything above, the joiners, the selectors and the marks: the characters looked at here.
const SPECIAL_RUNS =
  /(?:[\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2060-\u2064\u206a-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0]|\u{1bca0}|\u{1bca1}|\u{1bca2}|\u{1bca3}|[\u{1d173}-\u{1d17a}]|[\u{e0000}-\u{e0fff}])+/gu;
const ANY_SPECIAL = /[\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u200b-\u200f\u2060-\u2064\u206a-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\ud82f\ud834\udb40-\udb43]/;

const JOINER = /^[\u200c\u200d]$/;
const MARK = /^[\u200e\u200f\u061c]$/;
const EMOJI_SELECTOR = /^[\ufe0e\ufe0f]$/;
const SELECTOR = /^[\ufe00-\ufe0d]$/;
const IDEOGRAPHIC_SELECTOR = /^[\u{e0100}-\u{e01ef}]$/u;
const MONGOLIAN_SELECTOR = /^[\u180b-\u180d\u180f]$/;

// The letters and marks of the scripts whose letters join, or form conjuncts, by a joiner.
const SHAPING =
  /^(?=[\p{L}\p{M}])[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Nko}\p{Script=Mandaic}\p{Script=Mongolian}\p{Script=Phags_Pa}\p{Script=Manichaean}\p{Script=Psalter_Pahlavi}\p{Script=Adlam}\p{Script=Hanifi_Rohingya}\p{Script=Sogdian}\p{Script=Devanagari}\p{Script=Bengali}\p{Script=Gurmukhi}\p{Script=Gujarati}\p{Script=Oriya}\p{Script=Tamil}\p{Script=Telugu}\p{Script=Kannada}\p{Script=Malayalam}\p{Script=Sinhala}\p{Script=Tibetan}\p{Script=Myanmar}\p{Script=Khmer}\p{Script=Tai_Tham}\p{Script=Balinese}\p{Script=Javanese}\p{Script=Sundanese}\p{Script=Brahmi}\p{Script=Grantha}]$/u;
const PICTOGRAPH = /^\p{Extended_Pictographic}$/u;
// What an emoji in a sequence may end with before a joiner: its skin tone or its emoji form.
const EMOJI_END = /^(?:\p{Extended_Pictographic}|\p{Emoji_Modifier}|\ufe0f)$/u;
const EMOJI_BASE = /^\p{Emoji}$/u;
const VARIANT_BASE =
  /^(?:[\p{Sm}\p{Pi}\p{Pf}\p{Ideographic}\p{Script=Myanmar}\p{Script=Phags_Pa}\p{Script=Manichaean}\p{Script=Egyptian_Hieroglyphs}0]|[\u2018-\u201f])$/u;
const IDEOGRAPH = /^\p{Ideographic}$/u;
const MONGOLIAN = /^\p{Script=Mongolian}$/u;

// The blocks of the right-to-left scripts.
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc]|[\u{10800}-\u{10fff}]|[\u{1e800}-\u{1efff}]/u;

// Whole emoji sequences; and a subdivision flag (the black flag, two to six tag letters or
// digits, then the cancel tag), which names one a font may have beyond the listed ones.
// Each begins with an emoji: looking for that first spares trying the list at every character.
const EMOJI_SEQUENCE = new RegExp(
  String.raw`(?=\p{Emoji})(?:\p{RGI_Emoji}|\u{1f3f4}[\u{e0030}-\u{e0039}\u{e0061}-\u{e007a}]{2,6}\u{e007f})`,
  'gv',
);

// Halves of a surrogate pair standing alone.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

// An embedding or an isolate closed at once.
const EMPTY_PAIR = /[\u202a\u202b\u202d\u202e]\u202c|[\u2066-\u2068]\u2069/g;

/** The code point ending `text` before `at`, or ''. */
function before(text: string, at: number): string {
  const low = text.charCodeAt(at - 1);
  if (low >= 0xdc00 && low <= 0xdfff && at >= 2) return text.slice(at - 2, at);
  return at > 0 ? text[at - 1] : '';
}

/** The code point starting `text` at `at`, or ''. */
function after(text: string, at: number): string {
  return at < text.length ? String.fromCodePoint(text.codePointAt(at)!) : '';
}

function selectorFits(selector: string, base: string): boolean {
  if (EMOJI_SELECTOR.test(selector)) return EMOJI_BASE.test(base);
  if (SELECTOR.test(selector)) return VARIANT_BASE.test(base);
  if (IDEOGRAPHIC_SELECTOR.test(selector)) return IDEOGRAPH.test(base);
  if (MONGOLIAN_SELECTOR.test(selector)) return MONGOLIAN.test(base);
  return false;
}

const isSelector = (c: string) =>
  EMOJI_SELECTOR.test(c) || SELECTOR.test(c) || IDEOGRAPHIC_SELECTOR.test(c) || MONGOLIAN_SELECTOR.test(c);

/** Whether the line of `text` around `at` holds a right-to-left letter. */
function inRightToLeftLine(text: string, at: number): boolean {
  const start = text.lastIndexOf('\n', at) + 1;
  const end = text.indexOf('\n', at);
  return RIGHT_TO_LEFT.test(text.slice(start, end < 0 ? text.length : end));
}

/** What of a run of the characters looked at here is kept, between `prev` and `next`. */
function keptOfRun(run: string, prev: string, next: string, rtl: () => boolean): string {
  const chars = [...run];
  const kept = new Array<boolean>(chars.length).fill(false);
  // A selector acts on the character just before it, and only the first does.
  if (chars.length && isSelector(chars[0]) && !isSelector(prev) && selectorFits(chars[0], prev)) kept[0] = true;
  const joiner = chars.findIndex((c) => JOINER.test(c));
  if (joiner >= 0) {
    const c = chars[joiner];
    const shapes = SHAPING.test(prev) || SHAPING.test(next);
    const emoji = c === '\u200d' && EMOJI_END.test(prev) && PICTOGRAPH.test(next);
    if (shapes || emoji) kept[joiner] = true;
  }
  const marks = chars.flatMap((c, i) => (MARK.test(c) ? [i] : []));
  if (marks.length && rtl()) {
    const [first, last] = [marks[0], marks[marks.length - 1]];
    kept[first] = true;
    if (chars[last] !== chars[first]) kept[last] = true;
  }
  return chars.filter((c, i) => kept[i] && !INVISIBLE.test(c)).join('');
}

/** The text without the characters that draw nothing, and with those that change what is drawn only where they do (see above). */
export function withoutUndrawn(text: string): string {
  const cleaned = withoutEmptyPairs(text.replace(LONE_SURROGATE, ''));
  // Most text has none of them: the common case costs one search.
  if (!ANY_SPECIAL.test(cleaned)) return cleaned;
  // The stretches emoji sequences take, which stay whole.
  const whole: Array<[number, number]> = [];
  for (const m of cleaned.matchAll(EMOJI_SEQUENCE)) if (ANY_SPECIAL.test(m[0])) whole.push([m.index, m.index + m[0].length]);
  let out = '';
  let at = 0;
  let w = 0;
  for (const m of cleaned.matchAll(SPECIAL_RUNS)) {
    const end = m.index + m[0].length;
    for (let pos = m.index; pos < end; ) {
      while (w < whole.length && whole[w][1] <= pos) w++;
      // A part of the run inside an emoji sequence stays as it is.
      if (w < whole.length && whole[w][0] <= pos) {
        pos = Math.min(end, whole[w][1]);
        continue;
      }
      const stop = w < whole.length && whole[w][0] < end ? whole[w][0] : end;
      const from = pos;
      out += cleaned.slice(at, from) + keptOfRun(cleaned.slice(from, stop), before(cleaned, from), after(cleaned, stop), () => inRightToLeftLine(cleaned, from));
      at = pos = stop;
    }
  }
  out += cleaned.slice(at);
  // Leaving characters out may have closed an embedding at once.
  return out === cleaned ? out : withoutEmptyPairs(out);
}

/** The text without embeddings and isolates that hold nothing. */
function withoutEmptyPairs(text: string): string {
  for (let last = ''; last !== text; ) {
    last = text;
    text = text.replace(EMPTY_PAIR, '');
  }
  return text;
}
