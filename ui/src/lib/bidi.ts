// Text shown as a name or an address (a link's text, a file name, a sign-in address) must read
// as it was written: direction controls in it could show "evil‮fdp.exe" as "evilexe.pdf".

// The embeddings and overrides (U+202A–202E), the isolates (U+2066–2069) and the marks
// (U+200E, U+200F, U+061C).
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** The text without its direction controls. */
export function withoutBidiControls(text: string): string {
  return text.replace(BIDI_CONTROLS, '');
}

/**
 * Text the user is asked to approve (a command, a path), with each direction control shown as
 * its code point: taking them out would show something other than what runs, and leaving them
 * would let the text reorder itself on screen.
 */
export function withBidiControlsShown(text: string): string {
  return text.replace(BIDI_CONTROLS, (c) => `[U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}]`);
}

/**
 * A name to quote inside a sentence of the page's own: on one line, without direction controls
 * or quotation marks that could end the quote early, cut to `max` characters, and isolated so
 * that right-to-left text in it does not reorder the sentence around it.
 */
export function quotedName(name: string, max = 80): string {
  let text = withoutBidiControls(name)
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029\s]+/g, ' ')
    .replace(/["“”„‟«»]/g, "'")
    .trim();
  const chars = [...text];
  if (chars.length > max) text = chars.slice(0, max - 1).join('').trimEnd() + '…';
  return '\u2068' + text + '\u2069';
}
