// Search snippets come from the back end as text with its "<" and ">" written as "&lt;" and
// "&gt;" and the matches between <mark> tags. They are shown as text nodes, never as markup:
// the snippet is cut at its marks, and only those two entities are read back into characters,
// so "&lt;script&gt;" shows as "<script>" and any other "&" as itself.
export interface SnippetPart {
  text: string;
  marked: boolean;
}

const unescape = (text: string): string => text.replace(/&lt;/g, '<').replace(/&gt;/g, '>');

export function snippetParts(snippet: string): SnippetPart[] {
  const parts: SnippetPart[] = [];
  const push = (text: string, marked: boolean): void => {
    if (text) parts.push({ text: unescape(text), marked });
  };
  let at = 0;
  for (;;) {
    const open = snippet.indexOf('<mark>', at);
    const close = open < 0 ? -1 : snippet.indexOf('</mark>', open + 6);
    if (close < 0) {
      push(snippet.slice(at), false);
      return parts;
    }
    push(snippet.slice(at, open), false);
    push(snippet.slice(open + 6, close), true);
    at = close + 7;
  }
}
