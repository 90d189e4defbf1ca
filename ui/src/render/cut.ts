// The text of a message and its cutting into blocks. It keeps the text not yet cut into finished
// blocks, the finished blocks waiting to be rendered (the queue) and what follows the last of
// them (the open blocks). However long the answer, the text is cut a window at a time by the
// block rules alone, and a long block being written is parsed again only when it may have ended.
import { closesFence } from './env';
import { BLANK, columnsOf, count, fenceEnd, frozenCount, lineEnd, lineStart, lineText, MAY_END_TABLE, parse, sourceOf, tableEnd, topLevelBlocks, type Block, type Parsed } from './blocks';
import { CUT_LINES, cutOf, LIVE_LIMIT, tableCut, type Cut } from './big';
import { pastDeadline } from './lazy';

/** A block known to be finished, not rendered yet: from its tokens, or cut down as `cut` says. */
export type Queued = { source: string; offset: number } & ({ parsed: Parsed; block: Block } | { cut: Cut });

/** What follows the last finished block: blocks being written, or one long block being written. */
export type Open = { parsed: Parsed; blocks: Block[] } | { long: string; shown: number };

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
// A line that may end a block being written (a blank line, a fence, a formula, another block's start).
const MAY_END = /^[ \t]*$|^ {0,3}(?:[`~]{3}|\$\$|[#><]|[-*+][ \t]|\d{1,9}[.)][ \t])|\$\$[ \t]*$/;

export class TextCut {
  // The text from `base` on. What comes before it is cut into finished blocks (each keeps its
  // own source) and is let go: a streamed answer of megabytes is never held, nor copied, whole.
  private tail = '';
  private base = 0;
  /** The whole text last given, when it was given whole. */
  given: string | null = null;
  /** Where the text not yet cut into finished blocks starts. */
  frozenOffset = 0;
  queue: Queued[] = [];
  /** The blocks after the last finished one, as the last parse of the text's end found them. */
  private open: Open | null = null;
  private openBig: OpenBig | null = null;
  private window = WINDOW;
  /** The last cut stopped short of the text's end. */
  private cutShort = false;
  /** The text is complete. */
  finished = false;
  /** Characters parsed by the last cut, to show that a delta costs the same late and early. */
  lastParsed = 0;

  /** How long the text is. */
  get length(): number {
    return this.base + this.tail.length;
  }

  /** How much of the text is held (not yet cut into finished blocks, and a little before). */
  get held(): number {
    return this.tail.length;
  }

  /** Whether `fullText` still begins with the finished block `last` (at its place). */
  continues(fullText: string, last: { source: string; offset: number }): boolean {
    return fullText.length >= this.frozenOffset && fullText.startsWith(last.source, last.offset);
  }

  /** The whole text so far, given anew. */
  setText(fullText: string): void {
    this.given = fullText;
    this.base = 0;
    this.tail = fullText;
  }

  append(delta: string): void {
    this.given = null;
    this.tail += delta;
  }

  /** Forgets every block cut so far: the text is cut again from its start. */
  reset(): void {
    this.queue = [];
    this.open = null;
    this.openBig = null;
    this.window = WINDOW;
    this.cutShort = false;
    this.frozenOffset = 0;
    this.finished = false;
  }

  /** Text left to cut in the coming slices, or blocks waiting to be rendered. */
  hasWork(): boolean {
    return this.queue.length > 0 || this.cutShort || (this.finished && this.frozenOffset < this.length);
  }

  /** The open blocks the last cut found, given once: the same tokens cannot be given their inline content twice. */
  takeOpen(): Open | null {
    const open = this.open;
    this.open = null;
    return open;
  }

  /** A long block is being written at the start of the open blocks. */
  get openIsBig(): boolean {
    return this.openBig !== null;
  }

  /** Cuts the text while few blocks wait to be rendered, until the deadline; true when the cut reached the text's end. */
  cutAhead(deadline: number): boolean {
    let cut: 'more' | 'end' | 'none' = 'more';
    while (this.queue.length < QUEUE_AHEAD) {
      cut = this.cut();
      if (cut !== 'more' || pastDeadline(deadline)) break;
    }
    this.cutShort = cut === 'more';
    return cut === 'end';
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
      const columns = columnsOf(tokens, block);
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
      if (big.mayEnd(lineText(text, at, end))) return true;
      at = end;
    }
    big.scanned = this.base + at;
    return false;
  }
}
