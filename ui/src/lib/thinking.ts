// Reasoning that a model writes into its answer between tags, split off the way the saved reply
// will show it: the blocks' contents as reasoning, the rest as the answer. An opening tag with
// no closing tag yet (a stream still inside it) makes the rest of the text reasoning.

const TAGS = ['think', 'thinking', 'reasoning'];
const BLOCKS = TAGS.map((t) => new RegExp(`<${t}>([\\s\\S]*?)</${t}>`, 'gi'));
const OPENS = TAGS.map((t) => new RegExp(`<${t}>`, 'i'));

export interface ThinkingSplit {
  answer: string;
  reasoning: string | null;
  unclosed: boolean;
}

export function splitThinking(text: string): ThinkingSplit {
  const parts: string[] = [];
  let work = text;
  for (const re of BLOCKS) {
    for (const m of text.matchAll(re)) {
      const inner = m[1].trim();
      if (inner) parts.push(inner);
    }
    work = work.replace(re, '');
  }
  let unclosed = false;
  for (const re of OPENS) {
    const m = re.exec(work);
    if (!m) continue;
    const tail = work.slice(m.index + m[0].length).trim();
    if (tail) parts.push(tail);
    work = work.slice(0, m.index);
    unclosed = true;
  }
  return { answer: work.trim(), reasoning: parts.length ? parts.join('\n\n') : null, unclosed };
}

/** Cheap test first: most answers hold no tag at all. */
export function mayHoldThinking(text: string): boolean {
  return /<(think|thinking|reasoning)>/i.test(text);
}

// Long enough to hold any opening tag but its last character.
const TAG_REACH = Math.max(...TAGS.map((t) => t.length)) + 1;

/**
 * mayHoldThinking for a text that grows as it streams: only what was added since the last call
 * (with a tag's length before it) is looked at again, so that a delta costs the same late in a
 * long answer as early.
 */
export function thinkingWatch(): (text: string) => boolean {
  let seen = '';
  let holds = false;
  return (text) => {
    const grown = text.length >= seen.length && text.startsWith(seen);
    if (!grown) holds = false;
    if (!holds) holds = mayHoldThinking(grown ? text.slice(Math.max(0, seen.length - TAG_REACH)) : text);
    seen = text;
    return holds;
  };
}
