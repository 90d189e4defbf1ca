// A message rendered block by block. The text is cut into top-level Markdown blocks; a block is
// frozen (its DOM kept, its text never parsed again) as soon as nothing written after it can
// change it, and only the blocks after the last such boundary are parsed and rendered again, at
// most once per frame. A block waiting for something (a library chunk, a diagram) is rendered
// again once that has arrived.
//
// However long the answer, no task takes long: the text is cut into blocks a window at a time by
// the block rules alone, and the blocks are rendered in order, as many as fit in a slice of time,
// the page getting its turn between slices (lazy.ts). In a long answer, highlighting and
// typesetting that are not at hand wait until their block comes into view (inview.ts). A block too big to draw at once (a
// huge table, code block or figure) is shown cut down, with a button that shows it whole; one
// still being written past that size is shown cut down until it ends.
import type { Env, Token } from 'markdown-it';
import { closesFence, escapeHtml, newEnv, splitLines, type Lines } from './env';
import type { FigurePreview } from './figure';
import { wireClicks } from './clicks';
import { renderHost } from './host';
import { deferInView, forgetInView } from './inview';
import { deadlineIn, frameFull, inSlices, isIdle, madeElements, onSettle, pastDeadline, viewJobsDue, whenIdle } from './lazy';
import { md, parseBlocks, parseInline, type BlockEnv } from './markdown';
import { destroyCharts, drawChart } from './openui/chart';
import type { ChartSpec } from './openui/parse';
import { ownMarkup, sanitizeToFragment } from './sanitize';

export interface MessageRenderer {
  /** The whole text so far. */
  update(fullText: string): void;
  /** The text that came after what the renderer has: a streamed answer is given only its deltas. */
  append(delta: string): void;
  /** The text is complete: the whole of it, or what was given so far when none is passed. */
  finish(fullText?: string): void;
  destroy(): void;
}

interface Block {
  first: number; // index of its first token
  last: number; // index of its last token
  map: [number, number];
}

/** A stretch of the text parsed into blocks at once. */
interface Parsed {
  src: string;
  offset: number; // where src starts in the whole text
  split: Lines;
  tokens: Token[];
}

/** A block known to be finished, not rendered yet: from its tokens, or cut down as `cut` says. */
type Queued = { source: string; offset: number } & ({ parsed: Parsed; block: Block } | { cut: Cut });

/** What follows the last finished block: blocks being written, or one long block being written. */
type Open = { parsed: Parsed; blocks: Block[] } | { long: string; shown: number };

interface Shown {
  el: HTMLElement;
  html: string;
  charts: ChartSpec[];
  /** Its elements that wait to come into view. */
  deferred: Element[];
}

interface Frozen extends Shown {
  source: string;
  offset: number;
  pending: boolean;
  themed: boolean;
  /** Shown whole after being shown cut down. */
  whole: boolean;
  /** About how many elements its markup made. */
  elements: number;
  /** How it is cut down while not shown whole. */
  cut: Cut | null;
  /** Its elements are let go with its chunk's, far from the view. */
  away: boolean;
}

/** Finished blocks of a long answer, laid out together. */
interface Chunk {
  el: HTMLElement;
  blocks: Frozen[];
  elements: number;
  /** Its blocks' elements are let go, far from the view; it keeps its height meanwhile. */
  away: boolean;
}

/** A block still being written that is too long to render again each frame. */
interface OpenBig {
  at: number; // where it starts
  parsedLength: number; // the text's length when it was last parsed
  scanned: number; // where the look for a line that may end it goes on from
  parsedAt: number;
  cost: number; // how long that parse took
  /** Whether a line may end it; it is looked at again only then (or, if `grows`, once half as long again). */
  mayEnd: (line: string) => boolean;
  grows: boolean;
}

// Text is cut into blocks a window at a time; a window that holds no finished block grows.
const WINDOW = 64 * 1024;
// Blocks waiting to be rendered are cut no further ahead than this.
const QUEUE_AHEAD = 64;
// Blocks rendered and sanitised together.
const RUN = 16;
// Text after the last finished block beyond which it is shown cut down while being written.
const LIVE_LIMIT = 64 * 1024;
// A block bigger than these is shown cut down until asked for whole.
const BIG_CHARS = 256 * 1024;
const BIG_LINES = 5000;
// A table's cells cost some 60 µs each to render, lay out and paint: one with more is cut down to
// CUT_TABLE_CELLS, and one being written (rendered again each frame) to LIVE_TABLE_CELLS.
const BIG_TABLE_CELLS = 1500;
const CUT_TABLE_CELLS = 1000;
const LIVE_TABLE_CELLS = 500;
const BIG_FIGURE_ELEMENTS = 5000;
const CUT_LINES = 200;
const CUT_CHARS = 32 * 1024;
// A line that may end a block being written (a blank line, a fence, a formula, another block's start).
const MAY_END = /^[ \t]*$|^ {0,3}(?:[`~]{3}|\$\$|[#><]|[-*+][ \t]|\d{1,9}[.)][ \t])|\$\$[ \t]*$/;
// In an answer longer than this, the page lays out and paints only the blocks near the view, and
// highlights and typesets only those that come into view; a shorter one is drawn as it comes.
const LONG_ANSWER = 64 * 1024;
const CHUNK = 50;
/** About how many cells of a huge table shown whole are made in one part. */
const TABLE_SLICE_CELLS = 2000;
const CHUNK_ELEMENTS = 1000;
// A full chunk farther than this from the view (a share of the scrolled list's height, above and
// below) lets its blocks' elements go, and makes them again from their text when it comes back
// within it. A chunk is several screens tall, so a few are kept around the view.
const KEEP_MARGIN = '300% 0px';

const renderers = new Set<BlockRenderer>();

/**
 * Draws the diagrams, figures and charts of every rendered message again in the page's current
 * theme; the application calls it when the theme changes.
 */
export function themeChanged(): void {
  for (const renderer of renderers) renderer.redrawThemed();
}

/** The top-level blocks of a token stream. */
function topLevelBlocks(tokens: Token[]): Block[] {
  const blocks: Block[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token.level !== 0 || !token.map) continue;
    let last = i;
    if (token.nesting === 1) {
      let depth = 0;
      for (; last < tokens.length; last++) {
        depth += tokens[last].nesting;
        if (depth === 0) break;
      }
    }
    blocks.push({ first: i, last: Math.min(last, tokens.length - 1), map: token.map as [number, number] });
    i = last;
  }
  return blocks;
}

const BLANK = /^[ \t]*$/;

/** A block whose end is written into its own text, so that nothing after it can extend it. */
function endsItself(block: Block, tokens: Token[], split: Lines): boolean {
  const token = tokens[block.first];
  if (token.type === 'hr') return true;
  if (token.type === 'heading_open') return token.markup.startsWith('#');
  if (token.type === 'math_block') return (token.meta as { closed: boolean }).closed;
  if (token.type === 'fence') {
    const last = block.map[1] - 1;
    return last > block.map[0] && closesFence(token.markup)(split.lines[last] ?? '', false);
  }
  return false;
}

/**
 * How many leading blocks can be frozen: those before the last boundary that no later text can
 * move. A boundary is final when the block before it closed itself, or when a blank line
 * separates the blocks and the next block's first line is complete (so that it cannot yet turn
 * out to continue a list or a code block above it).
 */
function frozenCount(blocks: Block[], tokens: Token[], split: Lines): number {
  for (let k = blocks.length - 1; k >= 1; k--) {
    const start = blocks[k].map[0];
    if (endsItself(blocks[k - 1], tokens, split)) return k;
    if (start >= 1 && start < split.complete && BLANK.test(split.lines[start - 1])) return k;
  }
  return 0;
}

/** Where the line holding `at` ends, past its line break (or the text's end). */
function lineEnd(text: string, at: number): number {
  for (let i = at; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x0a) return i + 1;
    if (c === 0x0d) return text.charCodeAt(i + 1) === 0x0a ? i + 2 : i + 1;
  }
  return text.length;
}

/** Where a fence whose text starts at `body` ends: past its closing line. Null while that is not written. */
function fenceEnd(text: string, body: number, closes: (line: string) => boolean, finished: boolean): number | null {
  for (let at = body; at < text.length; ) {
    const end = lineEnd(text, at);
    const c = text.charCodeAt(end - 1);
    if (c !== 0x0a && c !== 0x0d && !finished) return null;
    if (closes(text.slice(at, end).replace(/\r?\n$|\r$/, ''))) return end;
    at = end;
  }
  return finished ? text.length : null;
}

/** Where the line holding `at` starts. */
function lineStart(text: string, at: number): number {
  let i = at;
  while (i > 0 && text.charCodeAt(i - 1) !== 0x0a && text.charCodeAt(i - 1) !== 0x0d) i--;
  return i;
}

function parse(src: string, offset: number): Parsed {
  return { src, offset, split: splitLines(src), tokens: parseBlocks(src) };
}

function sourceOf(parsed: Parsed, block: Block): string {
  const { starts } = parsed.split;
  const from = starts[block.map[0]];
  const to = block.map[1] < starts.length ? starts[block.map[1]] : parsed.src.length;
  return parsed.src.slice(from, to);
}

function count(text: string, char: string, limit: number): number {
  let n = 0;
  for (let at = text.indexOf(char); at >= 0 && n <= limit; at = text.indexOf(char, at + 1)) n++;
  return n;
}

interface Cut {
  /** How many of the block's lines are shown. */
  lines: number;
  note: string;
  button: string;
}

/** How a block too big to draw at once is cut down, or null when it is drawn whole. */
function cutOf(parsed: Parsed, block: Block, source: string, open = false): Cut | null {
  const token = parsed.tokens[block.first];
  const lines = block.map[1] - block.map[0];
  if (token.type === 'table_open') {
    let columns = 0;
    for (let i = block.first; i <= block.last && parsed.tokens[i].type !== 'tr_close'; i++) {
      if (parsed.tokens[i].type === 'th_open') columns++;
    }
    return tableCut(Math.max(0, lines - 2), columns, source.length, open);
  }
  if (token.type === 'fence' && renderHost().settings().renderSvgFigures && token.info.trim().split(/\s+/)[0]?.toLowerCase() === 'svg') {
    const elements = count(source, '<', BIG_FIGURE_ELEMENTS);
    if (elements <= BIG_FIGURE_ELEMENTS && source.length <= BIG_CHARS) return null;
    return {
      lines: CUT_LINES,
      note: `This figure is too large to draw at once (${source.length > BIG_CHARS ? `${n(Math.round(source.length / 1024))} KB` : `over ${n(BIG_FIGURE_ELEMENTS)} elements`}); the start of its source is shown.`,
      button: 'Draw the figure',
    };
  }
  if (lines <= BIG_LINES && source.length <= BIG_CHARS) return null;
  return { lines: CUT_LINES, note: `Showing the first lines of ${n(lines)}.`, button: 'Show all' };
}

/** The first `lines` lines of a block's source, no longer than CUT_CHARS. */
function cutSource(source: string, lines: number): string {
  let end = 0;
  for (let i = 0; i < lines && end < source.length; i++) {
    const next = lineEnd(source, end);
    if (next > CUT_CHARS) {
      if (i === 0) end = CUT_CHARS;
      break;
    }
    end = next;
  }
  return source.slice(0, end);
}

/** A count with thousands separated, as the notes show it. */
function n(value: number): string {
  return String(value).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

// The note under a block shown cut down while it is written; the same each frame, so that the
// block's element is kept.
const STILL_WRITTEN = 'Still being written: its first lines are shown.';

function tableCut(rows: number, columns: number, chars: number, open = false): Cut | null {
  const cells = rows * Math.max(1, columns);
  if ((open ? cells <= LIVE_TABLE_CELLS : cells <= BIG_TABLE_CELLS) && chars <= BIG_CHARS) return null;
  const shown = Math.max(5, Math.min(CUT_LINES, Math.floor((open ? LIVE_TABLE_CELLS : CUT_TABLE_CELLS) / Math.max(1, columns))));
  return { lines: shown + 2, note: `Showing the first ${n(Math.min(shown, rows))} of ${n(rows)} rows.`, button: 'Show all rows' };
}

// A line that may end a table: one that is blank, indented as code, or may start a block that
// interrupts a table (a fence, quote, rule, list, HTML block, heading or formula).
const MAY_END_TABLE =
  /^[ \t]*$|^(?: {0,3}\t| {4})|^ {0,3}(?:[`~]{3}|[>#<]|\$\$|[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|([-*_])[ \t]*\1[ \t]*\1)/;

/**
 * Where a table ends, found without parsing its rows: at the first line that may end it and
 * does (a table's row is a row by itself, so the header and that line alone tell). `header` is
 * its first two lines, `body` where its rows start. Null while its end is not written yet.
 */
function tableEnd(text: string, header: string, body: number, finished: boolean): number | null {
  for (let at = body; ; ) {
    if (at >= text.length) return finished ? text.length : null;
    const end = lineEnd(text, at);
    const c = text.charCodeAt(end - 1);
    if (c !== 0x0a && c !== 0x0d && !finished) return null;
    const line = text.slice(at, end).replace(/\r?\n$|\r$/, '');
    if (MAY_END_TABLE.test(line)) {
      const table = parseBlocks(header + line + '\n')[0];
      if (table?.type !== 'table_open' || (table.map?.[1] ?? 0) < 3) return at;
    }
    at = end;
  }
}

const nextFrame: (run: () => void) => () => void =
  typeof requestAnimationFrame === 'function'
    ? (run) => {
        const id = requestAnimationFrame(run);
        return () => cancelAnimationFrame(id);
      }
    : (run) => {
        const id = setTimeout(run, 16);
        return () => clearTimeout(id);
      };

// The wrapper of a block sanitised with others: the renderer's own, so that its class stays.
const BLOCK_OPEN = ownMarkup('<div class="qm-block">');

export class BlockRenderer implements MessageRenderer {
  // The text from `base` on. What comes before it is cut into finished blocks (each keeps its
  // own source) and is let go: a streamed answer of megabytes is never held, nor copied, whole.
  private tail = '';
  private base = 0;
  /** The whole text last given, when it was given whole. */
  private given: string | null = null;
  /** Where the text not yet cut into finished blocks starts. */
  private frozenOffset = 0;
  private readonly frozen: Frozen[] = [];
  private queue: Queued[] = [];
  private live: Shown[] = [];
  /** The blocks after the last finished one, as the last parse of the text's end found them. */
  private open: Open | null = null;
  private openBig: OpenBig | null = null;
  private window = WINDOW;
  /** The last cut stopped short of the text's end. */
  private cutShort = false;
  /** How many of the last finished blocks are not gathered into a chunk. */
  private loose = 0;
  /** In a long answer, the chunk that finished blocks go into until it is full. */
  private filling: Chunk | null = null;
  // Far from the view, a long answer's elements would only be kept for the page to style, lay out
  // and collect: a 10 MB answer makes some 400,000, and every major collection of the page's
  // memory traced them all (100 ms in one task). Full chunks far away let theirs go.
  private far: IntersectionObserver | null = null;
  private readonly chunkOf = new Map<Element, Chunk>();
  /** Chunks to let go, with their height, and to make again, as the observer last told. */
  private readonly toRelease = new Map<Chunk, number>();
  private readonly toRestore = new Set<Chunk>();
  private waiting = new Set<Frozen>();
  // The waiting blocks to render again, once something they may wait for has arrived. Everything
  // that waited on a library is ready at once when it comes (every formula of the answer so far
  // when the formula renderer loads): they are rendered again a slice at a time, in order.
  private retry: Frozen[] = [];
  private retried = 0;
  private retryDue = false;
  private livePending = false;
  private cancelFrame: (() => void) | null = null;
  private readonly previews = new Map<string, FigurePreview>();
  private readonly stopListening: () => void;
  private readonly unwireClicks: () => void;
  private destroyed = false;
  private finished = false;
  /** Huge tables being shown whole, a part at a time. */
  private showing = 0;
  /** Characters parsed by the last render, to show that a delta costs the same late and early. */
  lastParsed = 0;

  constructor(private readonly root: HTMLElement) {
    root.classList.add('qm-markdown');
    renderers.add(this);
    this.unwireClicks = wireClicks(root);
    this.stopListening = onSettle(() => {
      if (this.waiting.size > 0) this.retryDue = true;
      if (this.waiting.size > 0 || this.livePending) this.schedule();
    });
  }

  update(fullText: string): void {
    if (this.destroyed) return;
    this.setText(fullText);
    this.schedule();
  }

  append(delta: string): void {
    if (this.destroyed || !delta) return;
    this.given = null;
    this.tail += delta;
    this.schedule();
  }

  finish(fullText?: string): void {
    if (this.destroyed) return;
    // The same finished text again changes nothing: what is left is done in the coming slices.
    if (this.finished && (fullText === undefined || fullText === this.given)) return;
    if (fullText !== undefined) this.setText(fullText);
    this.finished = true;
    this.render();
  }

  /** How long the text is. */
  private get length(): number {
    return this.base + this.tail.length;
  }

  /** How much of the text the renderer holds (not yet cut into finished blocks, and a little before). */
  get held(): number {
    return this.tail.length;
  }

  /** Renders what is waiting now instead of at the next frame. */
  flush(): void {
    if (!this.destroyed) this.render();
  }

  /** Resolves once everything awaited has arrived and been rendered (what is in view, drawn). */
  async settled(): Promise<void> {
    for (let round = 0; round < 1000; round++) {
      await whenIdle();
      while (!this.destroyed && (this.hasWork() || this.showing > 0 || viewJobsDue())) await new Promise((resolve) => setTimeout(resolve, 0));
      this.flush();
      if (isIdle() && !this.hasWork() && this.showing === 0 && !viewJobsDue() && this.waiting.size === 0 && !this.livePending) return;
    }
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.cancelFrame?.();
    this.stopListening();
    renderers.delete(this);
    this.unwireClicks();
    destroyCharts(this.root);
    for (const item of [...this.frozen, ...this.live]) forgetInView(item.deferred);
    this.stopWatchingChunks();
  }

  private schedule(): void {
    if (this.cancelFrame || this.destroyed) return;
    this.cancelFrame = nextFrame(() => {
      this.cancelFrame = null;
      this.render();
    });
  }

  /** Work left for the coming slices: blocks to render, or finished text not yet cut into blocks. */
  private hasWork(): boolean {
    return (
      this.queue.length > 0 ||
      this.cutShort ||
      (this.finished && this.frozenOffset < this.length) ||
      this.retried < this.retry.length
    );
  }

  private readonly step = (deadline: number): boolean => {
    if (this.destroyed) return false;
    this.work(deadline);
    return this.hasWork();
  };

  /** Renders as much as fits in a slice now, and the rest in the coming slices. */
  private render(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.work(deadlineIn());
    if (this.hasWork()) inSlices(this.step);
  }

  private work(deadline: number): void {
    if (this.retryDue) {
      this.retryDue = false;
      this.retry = [...this.waiting];
      this.retried = 0;
    }
    while (this.retried < this.retry.length && !pastDeadline(deadline)) {
      const block = this.retry[this.retried++];
      if (this.waiting.has(block) && !block.away) this.renderAgain(block);
    }
    // Cut the text into blocks while few wait to be rendered, then render them in order.
    let cut: 'more' | 'end' | 'none' = 'more';
    while (this.queue.length < QUEUE_AHEAD) {
      cut = this.cut();
      if (cut !== 'more' || pastDeadline(deadline)) break;
    }
    this.cutShort = cut === 'more';
    const atEnd = cut === 'end';
    this.renderQueued(deadline);
    if (this.queue.length > 0) return;
    if (this.finished) {
      if (this.frozenOffset >= this.length) this.dropLive();
      return;
    }
    if (atEnd) this.renderOpen();
  }

  /**
   * Parses the next window of the text: its finished blocks join the queue. 'end' when the window
   * reached the text's end (the blocks after the last finished one are then `open`), 'more' when
   * text is left, 'none' when nothing needed parsing.
   */
  private cut(): 'more' | 'end' | 'none' {
    // Let go of the text cut into finished blocks; positions in `text` are from `base` on.
    if (this.frozenOffset > this.base) {
      this.tail = this.tail.slice(this.frozenOffset - this.base);
      this.base = this.frozenOffset;
    }
    const text = this.tail;
    const base = this.base;
    const from = 0;
    if (from >= text.length) {
      this.open = null;
      return this.finished ? 'none' : 'end';
    }
    const to = from + this.window >= text.length ? text.length : lineEnd(text, from + this.window);
    const last = to >= text.length;
    if (!this.finished && !this.openBigDue()) return 'none';
    const started = performance.now();
    const parsed = parse(text.slice(from, to), base + from);
    this.lastParsed = to - from;
    const blocks = topLevelBlocks(parsed.tokens);
    const final = last && this.finished;
    const freeze = final ? blocks.length : frozenCount(blocks, parsed.tokens, parsed.split);
    if (freeze === 0 && to - from >= WINDOW && !final) {
      const long = this.cutLong(parsed, blocks[0]);
      if (long) return long;
    }
    for (const block of blocks.slice(0, freeze)) {
      this.queue.push({ parsed, block, source: sourceOf(parsed, block), offset: base + from + parsed.split.starts[block.map[0]] });
    }
    if (freeze > 0) {
      const next = blocks[freeze];
      this.frozenOffset = base + (next ? from + parsed.split.starts[next.map[0]] : final ? text.length : to);
      this.window = WINDOW;
    } else if (final) {
      this.frozenOffset = base + text.length;
    } else if (!last) {
      // No block ends in the window: a long one is being cut; a bigger window holds more of it.
      this.window *= 2;
    }
    if (!last) return 'more';
    this.open = final ? null : { parsed, blocks: blocks.slice(freeze) };
    const openLength = this.length - this.frozenOffset;
    const first = blocks[freeze] ? parsed.tokens[blocks[freeze].first] : null;
    this.openBig =
      !final && openLength > LIVE_LIMIT
        ? {
            at: this.frozenOffset,
            parsedLength: this.length,
            scanned: base + from + parsed.split.starts[parsed.split.lines.length - 1],
            parsedAt: performance.now(),
            cost: performance.now() - started,
            mayEnd: first?.type === 'math_block' ? (line) => BLANK.test(line) || /\$\$[ \t]*$/.test(line) : (line) => MAY_END.test(line),
            grows: true,
          }
        : null;
    return 'end';
  }

  /**
   * A table or fenced block too long for the window is cut off at its end, found by a look at its
   * lines rather than by parsing it (a table's cells would take long); it is then rendered cut
   * down. Null when the block is no such block, or not big once its end is found.
   */
  private cutLong(parsed: Parsed, block: Block | undefined): 'more' | 'end' | null {
    const tokens = parsed.tokens;
    if (!block || block.map[1] < parsed.split.complete) return null;
    const token = tokens[block.first];
    const text = this.tail;
    const base = this.base;
    const start = parsed.offset - base + parsed.split.starts[block.map[0]];
    let end: number | null;
    let mayEnd: (line: string) => boolean;
    let cut: (source: string, lines: number, finished: boolean) => Cut | null;
    // (A table being written is cut down further than a finished one.)
    if (token.type === 'table_open') {
      const body = parsed.offset - base + parsed.split.starts[block.map[0] + 2];
      let columns = 0;
      for (let i = block.first; i <= block.last && tokens[i].type !== 'tr_close'; i++) if (tokens[i].type === 'th_open') columns++;
      end = tableEnd(text, text.slice(start, body), body, this.finished);
      mayEnd = (line) => MAY_END_TABLE.test(line);
      cut = (source, lines, finished) => tableCut(lines - 2, columns, source.length, !finished);
    } else if (token.type === 'fence') {
      const closes = closesFence(token.markup);
      mayEnd = (line) => closes(line, false);
      end = fenceEnd(text, lineEnd(text, start), mayEnd, this.finished);
      cut = (source, lines) => cutOf({ ...parsed, tokens: [token] }, { first: 0, last: 0, map: [0, lines] }, source);
    } else {
      return null;
    }
    const source = text.slice(start, end ?? text.length);
    const lines = count(source, '\n', Infinity) + (end === null || !source.endsWith('\n') ? 1 : 0);
    if (end === null) {
      // Still being written: shown cut down, and looked at again once a line that may end it comes.
      if (source.length <= LIVE_LIMIT) return null;
      this.open = { long: source, shown: cut(source, lines, false)?.lines ?? CUT_LINES };
      this.openBig = { at: base + start, parsedLength: this.length, scanned: base + lineStart(text, text.length), parsedAt: 0, cost: 0, mayEnd, grows: false };
      this.frozenOffset = base + start;
      return 'end';
    }
    const big = cut(source, lines, true);
    if (!big) return null;
    this.queue.push({ source, offset: base + start, cut: big });
    this.frozenOffset = base + end;
    this.window = WINDOW;
    return 'more';
  }

  /**
   * Whether the open end of the text must be parsed again. A long block being written is parsed
   * again only once a line that may end it has come, or it has grown by half, and not more often
   * than its parse costs.
   */
  private openBigDue(): boolean {
    const big = this.openBig;
    if (!big || big.at !== this.frozenOffset) return true;
    const text = this.tail;
    if (this.length === big.parsedLength) return false;
    if (performance.now() - big.parsedAt < 2 * big.cost) return false;
    if (big.grows && this.length - big.at >= 1.5 * (big.parsedLength - big.at)) return true;
    // The lines completed since the last look.
    let at = big.scanned - this.base;
    for (;;) {
      const end = lineEnd(text, at);
      const c = text.charCodeAt(end - 1);
      if (end === at || (c !== 0x0a && c !== 0x0d)) break;
      if (big.mayEnd(text.slice(at, end).replace(/\r?\n$|\r$/, ''))) return true;
      at = end;
    }
    big.scanned = this.base + at;
    return false;
  }

  /** Renders queued blocks in order until the deadline (at least one). */
  private renderQueued(deadline: number): void {
    let anchor = this.lastPlaced();
    // As many elements as a frame should lay out, counting those made for it elsewhere.
    const full = (): boolean => pastDeadline(deadline) || frameFull();
    while (this.queue.length > 0) {
      // The markup of a run of blocks first, then their elements: sanitised together, as one
      // call costs about as much as a block.
      const run: Array<{ item: Queued; cut: Cut | null; html: string; env: BlockEnv; own: boolean; elements: number; shown?: Shown }> = [];
      while (this.queue.length > 0 && run.length < RUN && (run.length === 0 || !full())) {
        const item = this.queue.shift()!;
        const cut = 'cut' in item ? item.cut : cutOf(item.parsed, item.block, item.source);
        const { html, env, own } =
          cut || !('parsed' in item) ? { ...this.cutHtml(item.source, cut!, true), own: true } : this.blockHtml(item.parsed, item.block, false);
        const elements = count(html, '<', Infinity) / 2;
        madeElements(elements);
        run.push({ item, cut, html, env, own, elements });
      }
      for (const entry of run) {
        // A block that was shown open and is now finished keeps its element when it looks the same.
        const old = this.live[0];
        if (old && old.html === entry.html) {
          this.live.shift();
          entry.shown = old;
        } else {
          this.dropLive();
        }
      }
      this.blockElements(run.filter((entry) => !entry.shown));
      for (const { item, cut, env, shown, elements } of run) {
        this.drawCharts(shown!);
        const frozen: Frozen = {
          ...shown!,
          source: item.source,
          offset: item.offset,
          pending: env.pending,
          themed: env.themed,
          whole: false,
          elements,
          cut,
          away: false,
        };
        this.keepShown(frozen, env);
        this.frozen.push(frozen);
        if (this.length > LONG_ANSWER) {
          this.intoChunk(frozen);
          anchor = this.filling!.el;
        } else {
          this.loose++;
          this.place(frozen.el, anchor);
          anchor = frozen.el;
        }
      }
      if (full()) break;
    }
  }

  /**
   * The elements of blocks rendered from Markdown, sanitised in one go; a block holding HTML of
   * the answer's own (which need not be balanced) is sanitised alone, so that it cannot reach
   * into its neighbours.
   */
  private blockElements(entries: Array<{ html: string; env: BlockEnv; own: boolean; shown?: Shown }>): void {
    const together = entries.filter((entry) => !entry.own);
    if (together.length > 1) {
      const fragment = sanitizeToFragment(together.map((entry) => `${BLOCK_OPEN}${entry.html}</div>`).join(''));
      const els = [...fragment.children] as HTMLElement[];
      if (els.length === together.length && els.every((el) => el.tagName === 'DIV' && el.className === 'qm-block')) {
        together.forEach((entry, i) => {
          entry.shown = { el: els[i], html: entry.html, charts: entry.env.charts, deferred: deferInView(els[i]) };
        });
      }
    }
    for (const entry of entries) if (!entry.shown) entry.shown = this.blockElement(entry.html, entry.env.charts);
  }

  /** Renders the blocks after the last finished one, keeping those that did not change. */
  private renderOpen(): void {
    const open = this.open;
    if (!open) {
      this.dropLive();
      return;
    }
    const previous = this.live;
    const shown: Shown[] = [];
    this.livePending = false;
    const rendered: Array<{ html: string; env: BlockEnv }> = [];
    if ('long' in open) {
      rendered.push(this.cutHtml(open.long, { lines: open.shown, note: STILL_WRITTEN, button: '' }, false));
    } else {
      for (const [i, block] of open.blocks.entries()) {
        const source = sourceOf(open.parsed, block);
        // A block being written that is too big to render again each frame is shown cut down.
        const cut =
          cutOf(open.parsed, block, source, true) ??
          ((this.openBig && i === 0) || source.length > LIVE_LIMIT ? { lines: CUT_LINES } : null);
        if (cut) {
          rendered.push(this.cutHtml(source, { lines: cut.lines, note: STILL_WRITTEN, button: '' }, false));
          break;
        }
        rendered.push(this.blockHtml(open.parsed, block, true));
      }
    }
    rendered.forEach(({ html, env }, i) => {
      const old = previous[i];
      let item: Shown;
      if (old && old.html === html) {
        item = old;
        previous[i] = undefined as unknown as Shown;
      } else {
        item = this.blockElement(html, env.charts);
      }
      if (env.pending) this.livePending = true;
      this.drawCharts(item);
      shown.push(item);
    });
    for (const old of previous) if (old) this.removeShown(old);
    let anchor = this.lastPlaced();
    for (const item of shown) {
      this.place(item.el, anchor);
      anchor = item.el;
    }
    this.live = shown;
    // Parsed again next time: the same tokens cannot be given their inline content twice.
    this.open = null;
  }

  /** The element of the message that the last finished block is in: itself, or its chunk. */
  private lastPlaced(): HTMLElement | null {
    const last = this.frozen[this.frozen.length - 1];
    if (!last) return null;
    return last.el.parentNode === this.root || !last.el.parentElement ? last.el : last.el.parentElement;
  }

  /**
   * In a long answer, finished blocks go into containers of up to CHUNK blocks (or fewer that
   * make CHUNK_ELEMENTS elements) that the page lays out and paints only near the view, keeping
   * the size each had when last shown: tens of thousands of blocks would otherwise make every
   * frame lay out, paint and hit-test them all. A block goes into its chunk when it is first
   * placed: moving blocks that are in the page already would make the page build their layout
   * again. Blocks placed before the answer grew long are gathered once. A chunk is styled as the
   * message is (render.css: its blocks' first elements lose their top margins, and the last
   * block of the message's last chunk its bottom margin).
   */
  private intoChunk(block: Frozen): void {
    if (this.loose > 0) {
      const loose = this.frozen.slice(this.frozen.length - 1 - this.loose, this.frozen.length - 1);
      this.loose = 0;
      for (const earlier of loose) this.intoChunk(earlier);
    }
    let chunk = this.filling;
    if (chunk && (chunk.blocks.length >= CHUNK || chunk.elements >= CHUNK_ELEMENTS)) {
      this.seal(chunk);
      chunk = null;
    }
    if (!chunk) {
      const el = document.createElement('div');
      el.className = 'qm-markdown qm-chunk';
      if (block.el.parentNode === this.root) block.el.before(el);
      else this.place(el, this.filling?.el ?? null);
      chunk = { el, blocks: [], elements: 0, away: false };
      this.filling = chunk;
    }
    chunk.el.append(block.el);
    chunk.blocks.push(block);
    chunk.elements += block.elements;
  }

  /** A finished block just shown (first, or again after its chunk let it go) as its markup's `env` says. */
  private keepShown(block: Frozen, env: BlockEnv): void {
    block.pending = env.pending;
    block.themed = env.themed;
    if (block.cut) this.offerWhole(block);
    // Its markup is kept only to tell whether drawing it again changed it: a block that
    // waits for nothing and is not drawn in the theme's colours is not drawn again unasked.
    if (!env.pending && !env.themed) block.html = '';
    if (env.pending) this.waiting.add(block);
  }

  /** A full chunk, laid out once, is told when it goes far from the view and comes back. */
  private watchChunk(chunk: Chunk): void {
    if (this.destroyed || !chunk.el.isConnected || typeof IntersectionObserver !== 'function') return;
    if (!this.far) {
      // The list that scrolls: the margin is its own, since the observer's root clips to it.
      const scroller = this.root.closest('[data-qm-scroller]');
      this.far = new IntersectionObserver((entries) => this.chunksMoved(entries), { root: scroller, rootMargin: KEEP_MARGIN });
    }
    this.chunkOf.set(chunk.el, chunk);
    this.far.observe(chunk.el);
  }

  private chunksMoved(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      const chunk = this.chunkOf.get(entry.target);
      if (!chunk) continue;
      if (entry.isIntersecting) {
        this.toRelease.delete(chunk);
        if (chunk.away) this.toRestore.add(chunk);
      } else {
        this.toRestore.delete(chunk);
        if (!chunk.away) this.toRelease.set(chunk, entry.boundingClientRect.height);
      }
    }
    if (this.toRelease.size > 0 || this.toRestore.size > 0) inSlices(this.moveChunks);
  }

  /** Makes again the chunks come near the view, then lets go of those gone far, until the deadline. */
  private readonly moveChunks = (deadline: number): boolean => {
    if (this.destroyed) return false;
    for (const chunk of this.toRestore) {
      if (pastDeadline(deadline) || frameFull()) return true;
      this.toRestore.delete(chunk);
      this.restoreChunk(chunk);
    }
    if (this.toRelease.size === 0) return false;
    const reader = { focused: document.activeElement, selected: selectedRange() };
    for (const [chunk, height] of this.toRelease) {
      if (pastDeadline(deadline)) return true;
      this.toRelease.delete(chunk);
      this.releaseChunk(chunk, height, reader);
    }
    return false;
  };

  /**
   * Lets a chunk's elements go, keeping its height. Not one the reader is in (its selection or
   * focus would be lost) nor one with a block shown whole (made again, a huge one would take long).
   */
  private releaseChunk(chunk: Chunk, height: number, reader: { focused: Element | null; selected: Range | null }): void {
    const el = chunk.el;
    if (chunk.away || !el.isConnected || height <= 0 || this.showing > 0 || chunk.blocks.some((b) => b.whole)) return;
    if (el.contains(reader.focused) || reader.selected?.intersectsNode(el)) return;
    destroyCharts(el);
    for (const block of chunk.blocks) {
      forgetInView(block.deferred);
      block.deferred = [];
      block.charts = [];
      this.waiting.delete(block);
      block.el = awayElement();
      block.away = true;
    }
    // An empty chunk of the same height takes its place: the page then lets go of the old one
    // whole, rather than of its children one by one.
    const empty = el.cloneNode(false) as HTMLElement;
    empty.style.height = `${height}px`;
    this.far?.unobserve(el);
    this.chunkOf.delete(el);
    el.replaceWith(empty);
    chunk.el = empty;
    chunk.away = true;
    this.chunkOf.set(empty, chunk);
    this.far?.observe(empty);
  }

  /** Makes a chunk's blocks again from their text, as they were first drawn. */
  private restoreChunk(chunk: Chunk): void {
    if (!chunk.away || !chunk.el.isConnected) return;
    const els: HTMLElement[] = [];
    for (const block of chunk.blocks) {
      const { html, env } = this.markupOf(block);
      madeElements(block.elements);
      Object.assign(block, this.blockElement(html, env.charts), { away: false });
      this.keepShown(block, env);
      els.push(block.el);
    }
    chunk.el.replaceChildren(...els);
    chunk.el.style.height = '';
    chunk.away = false;
    for (const block of chunk.blocks) this.drawCharts(block);
  }

  private stopWatchingChunks(): void {
    this.far?.disconnect();
    this.far = null;
    this.chunkOf.clear();
    this.toRelease.clear();
    this.toRestore.clear();
  }

  /** A full chunk is laid out only near the view from now on. */
  private seal(chunk: Chunk): void {
    let estimate = 0;
    for (const b of chunk.blocks) {
      const lines = count(b.source, '\n', 10_000) + 1;
      estimate += Math.round(Math.max(lines * 22, (b.source.length / 90) * 24));
    }
    const el = chunk.el;
    // Its size while skipped is the size it is laid out at first: a size that changed as it
    // goes out of view would move the view and the list around it. It is read once the page
    // has laid it out, rather than asked for at once (which would lay out the page now).
    el.style.containIntrinsicSize = `auto ${estimate}px`;
    if (typeof ResizeObserver === 'function') {
      const sizer = new ResizeObserver(([entry]) => {
        sizer.disconnect();
        const height = entry?.borderBoxSize?.[0]?.blockSize ?? entry?.contentRect.height ?? 0;
        if (height > 0) el.style.containIntrinsicSize = `auto ${Math.round(height)}px`;
        el.style.contentVisibility = 'auto';
        this.watchChunk(chunk);
      });
      sizer.observe(el);
    } else {
      el.style.contentVisibility = 'auto';
    }
  }

  /** Puts `el` right after `anchor` (first when null), unless it is there already. */
  private place(el: HTMLElement, anchor: HTMLElement | null): void {
    const inPlace = el.parentNode === this.root && el.previousElementSibling === anchor;
    if (inPlace) return;
    if (anchor) anchor.after(el);
    else this.root.prepend(el);
  }

  private dropLive(): void {
    for (const item of this.live) this.removeShown(item);
    this.live = [];
    this.livePending = false;
  }

  private removeShown(item: Shown): void {
    destroyCharts(item.el);
    forgetInView(item.deferred);
    item.el.remove();
  }

  /**
   * A block's markup from its tokens: finished, or `open` (still being written); `own` when it
   * holds HTML of the answer's own.
   */
  private blockHtml(parsed: Parsed, block: Block, open: boolean): { html: string; env: BlockEnv; own: boolean } {
    const env = this.env(parsed.split, open, parsed.offset);
    const tokens = parsed.tokens.slice(block.first, block.last + 1);
    parseInline(parsed.src, tokens, env);
    const own = tokens.some((t) => t.type === 'html_block' || t.children?.some((c) => c.type === 'html_inline'));
    return { html: md.renderer.render(tokens, md.options, env as unknown as Env), env, own };
  }

  /** A big block's first lines, rendered plainly, and a note saying so. */
  private cutHtml(source: string, cut: Cut, finished: boolean): { html: string; env: BlockEnv } {
    const start = cutSource(source, cut.lines);
    const env: BlockEnv = { ...this.env(splitLines(start), false), plain: true };
    const html = md.renderer.render(md.parse(start, env as unknown as Env), md.options, env as unknown as Env);
    const button = finished && cut.button ? ` <button type="button" class="qm-show-whole">${escapeHtml(cut.button)}</button>` : '';
    // The note and its button are the renderer's own, so the sanitiser keeps their classes.
    return { html: html + ownMarkup(`<p class="qm-cut-note" role="note">${escapeHtml(cut.note)}${button}</p>\n`), env };
  }

  /** The button of a block shown cut down renders it whole. */
  private offerWhole(block: Frozen): void {
    block.el.querySelector('button.qm-show-whole')?.addEventListener('click', () => {
      if (this.destroyed || block.whole) return;
      block.whole = true;
      if (!this.showTableInSlices(block)) this.renderAgain(block, true);
    });
  }

  /**
   * A huge table asked for whole is rendered a few hundred rows at a time, each part's rows
   * added to the one table, the page getting its turn between parts: thousands of rows made in
   * one go froze it. False for a block that is not a table (it is rendered whole at once).
   */
  private showTableInSlices(block: Frozen): boolean {
    const lines = block.source.split('\n');
    while (lines.length > 2 && lines[lines.length - 1].trim() === '') lines.pop();
    const columns = Math.max(1, count(lines[1] ?? '', '|', 1000) - 1);
    const rows = Math.max(1, Math.floor(TABLE_SLICE_CELLS / columns));
    if (lines.length - 2 <= rows) return false;
    const head = lines.slice(0, 2).join('\n') + '\n';
    let at = 2;
    let first = true;
    let pending = false;
    const part = (): boolean => {
      const source = head + lines.slice(at, at + rows).join('\n');
      const env = this.env(splitLines(source), false, block.offset);
      const tokens = md.parse(source, env as unknown as Env);
      if (first && tokens[0]?.type !== 'table_open') return false;
      const fragment = sanitizeToFragment(md.renderer.render(tokens, md.options, env as unknown as Env));
      pending ||= !!env.pending;
      const made = Math.min(rows, lines.length - at);
      at += rows;
      if (first) {
        first = false;
        destroyCharts(block.el);
        forgetInView(block.deferred);
        block.el.replaceChildren(fragment);
      } else {
        // Its rows with the line breaks between them, as in the table rendered at once.
        const body = fragment.querySelector('tbody');
        if (body?.firstChild?.nodeType === Node.TEXT_NODE) body.firstChild.remove();
        if (body) block.el.querySelector('tbody')?.append(...body.childNodes);
      }
      madeElements(made * (columns + 1));
      return true;
    };
    if (!part()) return false;
    this.showing++;
    const step = (deadline: number): boolean => {
      if (this.destroyed) return false;
      while (at < lines.length && !pastDeadline(deadline) && !frameFull()) part();
      if (at < lines.length) return true;
      this.showing--;
      block.deferred = deferInView(block.el);
      block.charts = [];
      // The next look at it (a formula's typesetting arrived, say) renders it from its source.
      block.html = '';
      block.pending = pending;
      if (pending) this.waiting.add(block);
      return false;
    };
    inSlices(step);
    return true;
  }

  /** Renders the frozen blocks drawn in the theme's colours again, and the open ones. */
  redrawThemed(): void {
    // (One let go is made again in the theme of the day.)
    for (const block of this.frozen) if (block.themed && !block.away) this.renderAgain(block, true);
    for (const item of this.live) {
      destroyCharts(item.el);
      item.html = '';
    }
    this.schedule();
  }

  /** A frozen block that was waiting (or whose colours changed) is rendered again from its own text. */
  private renderAgain(block: Frozen, redraw = false): void {
    const { html, env } = this.markupOf(block);
    block.pending = env.pending;
    block.themed = env.themed;
    if (env.pending) this.waiting.add(block);
    else this.waiting.delete(block);
    if (redraw || html !== block.html) {
      destroyCharts(block.el);
      forgetInView(block.deferred);
      block.el.replaceChildren(sanitizeToFragment(html));
      block.deferred = deferInView(block.el);
      block.html = html;
      block.charts = env.charts;
    }
    this.drawCharts(block);
  }

  /** A finished block's markup from its own text: cut down, unless it was asked for whole. */
  private markupOf(block: Frozen): { html: string; env: BlockEnv } {
    if (block.cut && !block.whole) return this.cutHtml(block.source, block.cut, true);
    const env = this.env(splitLines(block.source), false, block.offset);
    return { html: md.renderer.render(md.parse(block.source, env as unknown as Env), md.options, env as unknown as Env), env };
  }

  /** The whole text so far, given anew: a text that no longer begins as before starts over. */
  private setText(fullText: string): void {
    this.given = fullText;
    const last = this.queue[this.queue.length - 1] ?? this.frozen[this.frozen.length - 1];
    if (last && !(fullText.length >= this.frozenOffset && fullText.startsWith(last.source, last.offset))) this.restart();
    this.base = 0;
    this.tail = fullText;
  }

  private restart(): void {
    for (const block of this.frozen) this.removeShown(block);
    for (const chunk of this.root.querySelectorAll(':scope > .qm-chunk')) chunk.remove();
    this.dropLive();
    this.frozen.length = 0;
    this.queue = [];
    this.open = null;
    this.openBig = null;
    this.window = WINDOW;
    this.cutShort = false;
    this.loose = 0;
    this.filling = null;
    this.stopWatchingChunks();
    this.waiting.clear();
    this.retry = [];
    this.retried = 0;
    this.frozenOffset = 0;
    this.finished = false;
  }

  private env(split: Lines, live: boolean, offset = this.frozenOffset): BlockEnv {
    return { ...newEnv(split, live, offset), previews: this.previews, lazy: this.length > LONG_ANSWER };
  }

  private blockElement(html: string, charts: ChartSpec[]): Shown {
    const el = document.createElement('div');
    el.className = 'qm-block';
    el.append(sanitizeToFragment(html));
    return { el, html, charts, deferred: deferInView(el) };
  }

  private drawCharts(item: Shown): void {
    if (item.charts.length === 0) return;
    const figures = item.el.querySelectorAll('figure.qm-chart');
    item.charts.forEach((spec, i) => {
      const figure = figures[i];
      if (figure && !drawChart(figure, spec)) this.livePending = true;
    });
  }
}

let away: HTMLElement | null = null;

// What the reader has selected, as the page last told: asking the selection itself lays out the
// whole page first, which in a long answer costs more than letting a chunk go.
let selection: Range | null = null;
let followingSelection = false;

function selectedRange(): Range | null {
  if (!followingSelection) {
    followingSelection = true;
    const follow = (): void => {
      const current = document.getSelection();
      selection = current && current.rangeCount > 0 ? current.getRangeAt(0) : null;
    };
    document.addEventListener('selectionchange', follow);
    follow();
  }
  return selection && !selection.collapsed ? selection : null;
}

/** What a block let go of with its chunk holds in place of its element: nothing of the page. */
function awayElement(): HTMLElement {
  return (away ??= document.createElement('div'));
}

export function createMessageRenderer(el: HTMLElement): BlockRenderer {
  return new BlockRenderer(el);
}
