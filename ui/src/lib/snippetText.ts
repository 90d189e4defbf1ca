// A search excerpt is the message's text with its Markdown markup taken out, so a chart or a
// diagram comes as the source it is drawn from ("root = Chart(…)", "graph TD"), and a fence's
// language as a line of its own ("openui-lang"). The excerpt shows what a reader of the chat
// reads: the language lines go, a drawing's source lines go, and a drawing's line that holds a
// match shows as the words the drawing shows ("Revenue · $48.2k"), so that the match shows.

const FENCE = /^\s*(`{3,}|~{3,})\s*([\w+-]*)/;
type Drawing = 'chart' | 'diagram' | 'figure';
/** The fence languages the page draws instead of showing. */
const DRAWN: Record<string, Drawing> = {
  'openui-lang': 'chart', openui: 'chart', mermaid: 'diagram', svg: 'figure',
};

// A statement of a chart or a KPI card ("root = Stats([revenue])", "days = [\"Mon\"]"), as the
// back end leaves it once it has taken the fence away: known by its form when the message's own
// text is not at hand (a hit on another branch, or too far back).
const STATEMENT = /^[A-Za-z]\w*\s*=\s*(?:(?:Chart|Stats?|Series|Kpi|Card|Table)\s*\(|\[)/;
// The texts a drawn statement holds, the words the card shows ("Revenue", "$48.2k").
const QUOTED = /"((?:[^"\\]|\\.)*)"/g;
// The labels of a diagram's nodes and edges: A[Start], B{harbour}, C(end), -->|yes|.
const LABELED = /\[([^\]]+)\]|\{([^}]+)\}|\(([^)]+)\)|\|([^|]+)\||"([^"]+)"/g;

const plain = (line: string) =>
  line.replace(/<\/?mark>/g, '').replace(/&lt;/g, '<').replace(/&gt;/g, '>').trim();
// The excerpt's text lost the markup's "*", "_" and "`": a source line is compared as it would be.
const bare = (line: string) => line.replace(/[*_`]/g, '').trim();
// A line cut by the excerpt carries "..." where text was left out.
const uncut = (line: string) => line.replace(/^\.\.\.|\.\.\.$/g, '').trim();

interface Fences {
  /** The lines of drawn fences, each with what it draws. */
  drawn: Map<string, Drawing>;
  /** The languages the fences name, each a line of the excerpt once the fence marks are gone. */
  labels: Set<string>;
}

function fencesOf(source: string | null): Fences {
  const drawn = new Map<string, Drawing>();
  const labels = new Set(Object.keys(DRAWN));
  let inFence = false;
  let drawing: Drawing | null = null;
  for (const line of (source ?? '').split('\n')) {
    const fence = FENCE.exec(line);
    if (fence) {
      inFence = !inFence;
      const label = fence[2].toLowerCase();
      if (inFence && label) labels.add(label);
      drawing = inFence ? DRAWN[label] ?? null : null;
      continue;
    }
    if (drawing && bare(line)) drawn.set(bare(line), drawing);
  }
  return { drawn, labels };
}

function drawingOf(line: string, drawn: Map<string, Drawing>): Drawing | null {
  const text = bare(uncut(plain(line)));
  if (!text || text === '...') return null;
  const exact = drawn.get(text);
  if (exact) return exact;
  for (const [l, kind] of drawn) if (text.length >= 8 && l.includes(text)) return kind;
  if (STATEMENT.test(text)) return 'chart';
  return null;
}

/** The words a drawing's line shows, the matches marked: a chart's quoted texts, a diagram's labels. */
function shownWords(line: string, kind: Drawing): string {
  const text = uncut(line);
  const found = kind === 'chart' ? [...text.matchAll(QUOTED)].map((q) => q[1])
    : kind === 'diagram' ? [...text.matchAll(LABELED)].map((m) => m.slice(1).find((g) => g !== undefined) ?? '')
      // A figure's words are the text between its tags.
      : text.split(/&lt;[^]*?&gt;/);
  return found.map((w) => w.trim()).filter(Boolean).join(' · ');
}

/** `snippet` as the back end cut it from `source` (the message's text, when known). */
export function readableSnippet(snippet: string, source: string | null = null): string {
  const { drawn, labels } = fencesOf(source);
  const out: string[] = [];
  for (const line of snippet.split('\n')) {
    const text = plain(line);
    // The marks of a fence the excerpt kept, and the language a fence named.
    if (FENCE.test(text) || labels.has(text.toLowerCase())) continue;
    const kind = drawingOf(line, drawn);
    if (!kind) {
      out.push(line);
      continue;
    }
    // A drawing's source is not what a reader saw; where it holds a match, its shown words are.
    if (!line.includes('<mark>')) continue;
    const words = shownWords(line, kind);
    out.push(words.includes('<mark>') || kind === 'chart' ? words : line);
  }
  // Lines left out beside a mark of lines left out are one gap.
  const kept = out.filter((l) => l.trim());
  return kept.filter((l, i) => !(l === '...' && kept[i - 1] === '...')).join('\n').trim();
}
