// Some models write their reasoning into the answer between think, thinking or reasoning tags.
// The saved reply keeps the answer without those blocks and the reasoning as the blocks'
// contents; this splits a text the same way, so that a streamed answer can show it as it will
// be saved. A tag opened and not yet closed makes the rest of the text reasoning.

const TAGS = ['think', 'thinking', 'reasoning'] as const;

const blockPatterns = TAGS.map((tag) => new RegExp(`<${tag}>([\\s\\S]*?)</${tag}>`, 'gi'));
const openPatterns = TAGS.map((tag) => new RegExp(`<${tag}>`, 'i'));

export interface ThinkingSplit {
  /** The text without its tagged blocks and without an unclosed tail, trimmed. */
  answer: string;
  /** The blocks' contents joined by a blank line, or null when there are none. */
  reasoning: string | null;
  /** An opening tag has no closing tag yet. */
  unclosed: boolean;
}

export function splitThinking(text: string): ThinkingSplit {
  const parts: string[] = [];
  let working = text;
  for (const pattern of blockPatterns) {
    // Contents are taken from the whole text, so a block nested in another tag's block counts
    // for both; removal works on what is left.
    for (const match of text.matchAll(pattern)) {
      const content = match[1].trim();
      if (content) parts.push(content);
    }
    working = working.replace(pattern, '');
  }
  let unclosed = false;
  for (const pattern of openPatterns) {
    const match = pattern.exec(working);
    if (!match) continue;
    const rest = working.slice(match.index + match[0].length).trim();
    if (rest) parts.push(rest);
    working = working.slice(0, match.index);
    unclosed = true;
  }
  return { answer: working.trim(), reasoning: parts.length ? parts.join('\n\n') : null, unclosed };
}
