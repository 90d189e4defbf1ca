// The web addresses a user names in a message, fetched and handed to the model with it.

const URL_RE = /\bhttps?:\/\/[^\s<>"'`]+/gi;
const TRAILING = /[.,;:!?'"]+$/;

/** Each distinct http(s) URL in the text, in order, without the punctuation that ends a sentence. */
export function urlsIn(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(URL_RE)) {
    let url = m[0].replace(TRAILING, '');
    // A closing bracket belongs to the address only when the address opened one.
    while (/[)\]}]$/.test(url)) {
      const close = url.at(-1)!;
      const open = close === ')' ? '(' : close === ']' ? '[' : '{';
      if (url.split(open).length >= url.split(close).length) break;
      url = url.slice(0, -1).replace(TRAILING, '');
    }
    try {
      const parsed = new URL(url);
      if ((parsed.protocol === 'http:' || parsed.protocol === 'https:') && parsed.hostname && !out.includes(url)) out.push(url);
    } catch {
      // Not an address after all.
    }
  }
  return out;
}
