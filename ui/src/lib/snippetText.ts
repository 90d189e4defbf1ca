// A search excerpt is the message's text with its Markdown markup taken out, so a chart or a
// diagram shows as the source it is drawn from ("root = Chart(…)", "graph TD"). The excerpt keeps
// what a reader recognises: a drawing's source lines become one word that says what was there,
// and the lines of a drawing that hold a match stay, so that the match shows.

const FENCE = /^\s*(`{3,}|~{3,})\s*([\w+-]*)/;
/** The fence languages the page draws instead of showing. */
const DRAWN: Record<string, string> = {
  'openui-lang': '[chart]', openui: '[chart]', mermaid: '[diagram]', svg: '[figure]',
};

// A statement of a chart or a KPI card ("root = Stats([revenue])", "days = [\"Mon\"]"), as the
// back end leaves it once it has taken the fence away: known by its form when the message's own
// text is not at hand (a hit on another branch, or too far back).
const STATEMENT = /^[A-Za-z_]\w*\s*=\s*(?:(?:Chart|Stats?|Series|Kpi|Card|Table)\s*\(|\[)/;
// The texts a drawn statement holds, the words the card shows ("Revenue", "$48.2k").
const QUOTED = /"((?:[^"\\]|\\.)*)"/g;

const plain = (line: string) =>
  line.replace(/<\/?mark>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').trim();
// A line cut by the excerpt carries "..." where text was left out.
const uncut = (line: string) => line.replace(/^\.\.\.|\.\.\.$/g, '').trim();

/** The lines of `source` inside drawn fences, each with the word that stands for its drawing. */
function drawnLines(source: string): Map<string, string> {
  const found = new Map<string, string>();
  let inFence = false;
  let drawn: string | null = null;
  for (const line of source.split('\n')) {
    const fence = FENCE.exec(line);
    if (fence) {
      inFence = !inFence;
      drawn = inFence ? DRAWN[fence[2].toLowerCase()] ?? null : null;
      continue;
    }
    if (drawn && line.trim()) found.set(line.trim(), drawn);
  }
  return found;
}

function drawingOf(line: string, drawn: Map<string, string>): string | null {
  const text = uncut(plain(line));
  if (!text || text === '...') return null;
  const exact = drawn.get(text);
  if (exact) return exact;
  for (const [l, word] of drawn) if (text.length >= 8 && l.includes(text)) return word;
  if (STATEMENT.test(text)) return '[chart]';
  return null;
}

/** A chart's statement that holds a match, as the words it shows: its quoted texts. */
function shownWords(line: string): string {
  const words = [...uncut(line).matchAll(QUOTED)].map((q) => q[1]).filter((w) => w.trim());
  const marked = words.filter((w) => w.includes('<mark>'));
  return marked.length ? words.join(' · ') : '';
}

/** `snippet` as the back end cut it from `source` (the message's text, when known). */
export function readableSnippet(snippet: string, source: string | null = null): string {
  const drawn = source ? drawnLines(source) : new Map<string, string>();
  const out: string[] = [];
  let last: string | null = null;
  for (const line of snippet.split('\n')) {
    // Fences the excerpt kept, and a drawing's lines without a match.
    if (FENCE.test(plain(line))) continue;
    const word = drawingOf(line, drawn);
    const marked = line.includes('<mark>');
    // A match in a chart's source shows in the words the chart shows; a diagram's words are not
    // quoted, so its line stays as it is, under the word for the diagram.
    const words = word === '[chart]' && marked ? shownWords(line) : '';
    if (word && (!marked || words || word === '[chart]')) {
      out.push(last === word ? words : [word, words].filter(Boolean).join(' '));
      if (!out[out.length - 1]) out.pop();
      last = word;
      continue;
    }
    if (word && last !== word) out.push(word);
    last = null;
    out.push(line);
  }
  return out.join('\n').trim();
}
