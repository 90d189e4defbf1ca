// How one tool call is shown: what it is, a one-line summary, and the parts its display needs.
// Input and output come from the model and the tool; they are only ever read as text here.

// A call that ran and ended well is 'success'; one refused before it ran is 'denied', and one whose
// approval was withdrawn or timed out says so, as does a tool that reported an error. A call held
// until the user answers a card (its approval, its questions) is 'waiting': nothing of it runs yet.
export type ToolState = 'running' | 'waiting' | 'success' | 'error' | 'denied' | 'cancelled' | 'timed-out' | 'pending';

export interface DiffLine {
  op: ' ' | '+' | '-';
  text: string;
}

export type ToolDetail =
  | { kind: 'bash'; command: string; notes: string[]; exitCode: number | null; timedOut: boolean; output: string }
  | { kind: 'file-read'; path: string; pattern: string | null; count: number | null; output: string }
  | { kind: 'file-change'; path: string; diff: DiffLine[]; output: string }
  | { kind: 'web'; target: string; sources: string[]; output: string }
  | { kind: 'skill'; skill: string; output: string }
  | { kind: 'ask-user'; questions: string[]; result: AskUserResult | null; output: string }
  | { kind: 'mcp'; server: string; tool: string; input: string; output: string }
  | { kind: 'other'; input: string; output: string };

/** One question as the user answered it: the options picked, their own words, or nothing. */
export interface AnsweredQuestion {
  question: string;
  selected: string[];
  freeText: string | null;
  note: string | null;
  skipped: boolean;
}

/** What came of the questions: the status the tool reports and, when answered, each answer. */
export interface AskUserResult {
  status: 'answered' | 'discuss' | 'declined' | 'cancelled';
  answers: AnsweredQuestion[];
}

export interface ToolView {
  name: string;
  state: ToolState;
  summary: string;
  detail: ToolDetail;
}

const MAX_SUMMARY = 100;

// The words are taken one by one and only until the line is full: the summary of a call with a
// huge input costs what a short one does, and blanks cannot push the text out of sight.
function oneLine(s: string): string {
  const word = /\S+/g;
  let t = '';
  for (let m = word.exec(s); m; m = word.exec(s)) {
    t += (t ? ' ' : '') + m[0];
    if (t.length > MAX_SUMMARY) return t.slice(0, MAX_SUMMARY) + '…';
  }
  return t;
}

function parseArgs(input: string | null): Record<string, unknown> {
  if (!input) return {};
  try {
    const v: unknown = JSON.parse(input);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// What the result text says came of a call that has one. The program saves every call with a
// result as a success, and the live turn knows only the text: a refusal reads "Permission
// denied: …" (the permission check's words after it), a tool's own failure starts with its
// error's name. Anything else is the tool's output.
const OUTCOMES: [RegExp, ToolState][] = [
  [/^Permission denied: Approval request timed out\b/, 'timed-out'],
  [/^Permission denied: (Approval request cancelled|Auto-review was cancelled)\b/, 'cancelled'],
  [/^Permission denied: /, 'denied'],
  [/^Command aborted: generation was stopped\./, 'cancelled'],
  [/^(Write error|Edit error|Bash error|Glob error|Grep error|Web search failed|read failed|Tool not found|failed to parse tool arguments): /, 'error'],
];

function outcomeOf(output: string): ToolState {
  for (const [pattern, state] of OUTCOMES) if (pattern.test(output)) return state;
  return 'success';
}

/**
 * A saved status, or for a live call whether its output came, read with what the output says.
 * `waiting` is the page's own status of a live call that a card of the user holds.
 */
export function toolState(status: string | null | undefined, output: string | null): ToolState {
  switch (status) {
    case 'waiting': return output === null ? 'waiting' : outcomeOf(output);
    case 'error': case 'failed': return 'error';
    case 'cancelled': return 'cancelled';
    case 'pending': return 'pending';
    case 'success': case 'completed': case 'done': return output === null ? 'success' : outcomeOf(output);
    default: return output === null ? 'running' : outcomeOf(output);
  }
}

/** The word of each state on the card's badge. */
export const STATE_WORD: Record<ToolState, string> = {
  running: 'running', waiting: 'waiting for you', success: 'done', error: 'failed', denied: 'denied', cancelled: 'cancelled',
  'timed-out': 'timed out', pending: 'pending',
};

/**
 * Whether the card may count what the call changes or found: while it runs or waits (what it is
 * about to write), and once it succeeded. A call that was refused, failed, was withdrawn or timed
 * out wrote nothing, and its text is no result to count.
 */
export const countsShown = (state: ToolState): boolean =>
  state === 'running' || state === 'waiting' || state === 'pending' || state === 'success';

/** "mcp__server__tool" live, "server/tool" once saved: the server and the tool, or null. */
export function mcpParts(name: string): { server: string; tool: string } | null {
  const m = /^mcp__(.+?)__(.+)$/.exec(name);
  if (m) return { server: m[1], tool: m[2] };
  const slash = name.indexOf('/');
  if (slash > 0 && slash < name.length - 1) return { server: name.slice(0, slash), tool: name.slice(slash + 1) };
  return null;
}

// The tool's own notes, which come before the command's output.
const NOTE = /^\[(sandbox: |not the sandbox: |auto mode: |security notice\] )/;

/** The bash tool's result: its notes first, then the exit code or time-out line, then output. */
export function parseBashOutput(output: string): { notes: string[]; exitCode: number | null; timedOut: boolean; output: string } {
  // Only the leading lines are looked at; the output itself may be long and is not split.
  let at = 0;
  const line = () => {
    const end = output.indexOf('\n', at);
    return end < 0 ? output.slice(at) : output.slice(at, end);
  };
  const skip = (l: string) => (at = Math.min(output.length, at + l.length + 1));
  const notes: string[] = [];
  while (at < output.length && NOTE.test(line())) {
    const l = line();
    notes.push(l);
    skip(l);
  }
  let exitCode: number | null = 0;
  let timedOut = false;
  const first = at < output.length ? line() : '';
  const exit = /^\[exit code: (-?\d+)\]$/.exec(first);
  if (exit) {
    exitCode = Number(exit[1]);
    skip(first);
  } else if (/^\[command timed out after /.test(first)) {
    timedOut = true;
    exitCode = null;
    skip(first);
  }
  const rest = output.slice(at);
  // A call refused before it ran has no exit code at all.
  if (!exit && !timedOut && (output === '' || /^(Permission denied|Approval request|Bash error|Error)\b/.test(rest))) exitCode = null;
  return { notes, exitCode, timedOut, output: rest === '(no output)' ? '' : rest };
}

/** A run of an output's lines: its text, with the line feed that ends it, and how many lines. */
export interface OutputPart {
  text: string;
  lines: number;
}

/**
 * The lines of an output's first part, laid out with the card. The page lays out a later part
 * once it comes within some screens of the box's view (a screen and a half below it, in
 * chromium), and then all of it: a first part longer than the box and that reach puts the second
 * out of it, and an output of a few hundred lines costs one part held back, not many.
 */
export const FIRST_PART_LINES = 100;
/** The lines of each later part. */
export const PART_LINES = 100;

/**
 * An output in parts of whole lines, the first of FIRST_PART_LINES and the rest of PART_LINES;
 * the parts' texts together are the output. The card lays out only the parts in its view: the
 * lines of a long output that are scrolled out of its box cost nothing until they are scrolled to.
 */
export function outputParts(output: string): OutputPart[] {
  const parts: OutputPart[] = [];
  let at = 0;
  while (at < output.length) {
    const want = parts.length ? PART_LINES : FIRST_PART_LINES;
    let end = at;
    let lines = 0;
    while (lines < want && end < output.length) {
      const nl = output.indexOf('\n', end);
      end = nl < 0 ? output.length : nl + 1;
      lines++;
    }
    parts.push({ text: output.slice(at, end), lines });
    at = end;
  }
  return parts;
}

const MAX_DIFF_CELLS = 4_000_000;

// A text's lines: the line feed that ends the last line ends it, and starts no line after it.
const linesOf = (t: string): string[] => (t === '' ? [] : (t.endsWith('\n') ? t.slice(0, -1) : t).split('\n'));

/** A line diff of two texts (longest common subsequence); past a size, all out then all in. */
export function lineDiff(before: string, after: string): DiffLine[] {
  const a = linesOf(before);
  const b = linesOf(after);
  if (a.length * b.length > MAX_DIFF_CELLS)
    return [...a.map((t) => ({ op: '-' as const, text: t })), ...b.map((t) => ({ op: '+' as const, text: t }))];
  const n = a.length;
  const m = b.length;
  const w = m + 1;
  const len = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      len[i * w + j] = a[i] === b[j] ? len[(i + 1) * w + j + 1] + 1 : Math.max(len[(i + 1) * w + j], len[i * w + j + 1]);
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ op: ' ', text: a[i] });
      i++;
      j++;
    } else if (len[(i + 1) * w + j] >= len[i * w + j + 1]) out.push({ op: '-', text: a[i++] });
    else out.push({ op: '+', text: b[j++] });
  }
  while (i < n) out.push({ op: '-', text: a[i++] });
  while (j < m) out.push({ op: '+', text: b[j++] });
  return out;
}

function countLines(output: string): number | null {
  const t = output.trim();
  if (!t) return 0;
  return t.split('\n').length;
}

const ASK_STATUSES = new Set(['answered', 'discuss', 'declined', 'cancelled']);

/** The ask-user tool's result: a line for the model, then one JSON object; null if it is not that. */
export function parseAskUserResult(output: string): AskUserResult | null {
  const nl = output.indexOf('\n');
  if (nl < 0) return null;
  let v: unknown;
  try {
    v = JSON.parse(output.slice(nl + 1));
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.status !== 'string' || !ASK_STATUSES.has(o.status)) return null;
  const answers: AnsweredQuestion[] = [];
  for (const raw of Array.isArray(o.answers) ? o.answers : []) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) continue;
    const a = raw as Record<string, unknown>;
    answers.push({
      question: text(a.question),
      selected: Array.isArray(a.selected) ? a.selected.filter((x): x is string => typeof x === 'string') : [],
      freeText: typeof a.free_text === 'string' ? a.free_text : null,
      note: typeof a.note === 'string' ? a.note : null,
      skipped: a.skipped === true,
    });
  }
  return { status: o.status as AskUserResult['status'], answers };
}

const URL_RE = /\bhttps?:\/\/[^\s<>"')\]]+/g;

export function describeToolCall(
  name: string,
  input: string | null,
  output: string | null,
  status?: string | null,
): ToolView {
  const state = toolState(status, output);
  const args = parseArgs(input);
  const out = output ?? '';
  const view = (summary: string, detail: ToolDetail): ToolView => ({ name, state, summary: oneLine(summary), detail });
  switch (name) {
    case 'bash': {
      const command = text(args.command);
      const parsed = parseBashOutput(out);
      // A command stopped at its time limit timed out, whatever output it left.
      const v = view(command, { kind: 'bash', command, ...parsed });
      return parsed.timedOut && v.state === 'success' ? { ...v, state: 'timed-out' } : v;
    }
    case 'read': {
      const path = text(args.path) || text(args.file_path);
      return view(path, { kind: 'file-read', path, pattern: null, count: output === null ? null : countLines(out), output: out });
    }
    case 'grep':
    case 'glob': {
      const pattern = text(args.pattern);
      const path = text(args.path);
      return view(path ? `${pattern} in ${path}` : pattern,
        { kind: 'file-read', path, pattern, count: output === null ? null : countLines(out), output: out });
    }
    case 'write': {
      const path = text(args.path) || text(args.file_path);
      return view(path, { kind: 'file-change', path, diff: lineDiff('', text(args.content)), output: out });
    }
    case 'edit': {
      const path = text(args.path) || text(args.file_path);
      return view(path, { kind: 'file-change', path, diff: lineDiff(text(args.old_string), text(args.new_string)), output: out });
    }
    case 'web_fetch':
    case 'web_search': {
      const target = name === 'web_fetch' ? text(args.url) : text(args.query);
      const sources = [...new Set(out.match(URL_RE) ?? [])].slice(0, 20);
      return view(target, { kind: 'web', target, sources, output: out });
    }
    case 'skill': {
      const skill = text(args.name) || text(args.skill) || text(args.command);
      return view(skill, { kind: 'skill', skill, output: out });
    }
    case 'ask_user': {
      const qs = Array.isArray(args.questions) ? args.questions : [];
      const questions = qs.map((q) => text((q as Record<string, unknown> | null)?.question)).filter(Boolean);
      return view(questions.join(' · '), { kind: 'ask-user', questions, result: output === null ? null : parseAskUserResult(out), output: out });
    }
  }
  const mcp = mcpParts(name);
  if (mcp) {
    const first = Object.values(args).find((v) => typeof v === 'string') as string | undefined;
    return view(first ?? '', { kind: 'mcp', ...mcp, input: input ?? '', output: out });
  }
  const first = Object.values(args).find((v) => typeof v === 'string') as string | undefined;
  return view(first ?? input ?? '', { kind: 'other', input: input ?? '', output: out });
}

/** A call of the live turn, as far as the permission card needs it. */
export interface PendingCall {
  kind: string;
  name?: string;
  input?: string;
  output?: string | null;
}

/**
 * The change a write or edit waiting for approval would make: the newest call of that tool that
 * has no result yet and names the card's path. Null for other tools or when no such call is known.
 */
export function pendingChange(parts: readonly PendingCall[], tool: string, path: string): DiffLine[] | null {
  if (tool !== 'write' && tool !== 'edit') return null;
  for (let i = parts.length - 1; i >= 0; i--) {
    const p = parts[i];
    if (p.kind !== 'tool' || p.name !== tool || (p.output ?? null) !== null) continue;
    const d = describeToolCall(tool, p.input ?? null, null).detail;
    if (d.kind === 'file-change' && d.path === path) return d.diff;
  }
  return null;
}
