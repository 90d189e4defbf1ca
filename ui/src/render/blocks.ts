// Where a text's top-level blocks are and which of them are finished: the block rules and line
// scans that the cutting (cut.ts) and the cut-down blocks (big.ts) share. Pure functions of the
// text, apart from the renderer's state.
import type { Token } from 'markdown-it';
import { closesFence, splitLines, type Lines } from './env';
import { parseBlocks } from './markdown';

export interface Block {
  first: number; // index of its first token
  last: number; // index of its last token
  map: [number, number];
}

/** A stretch of the text parsed into blocks at once. */
export interface Parsed {
  src: string;
  offset: number; // where src starts in the whole text
  split: Lines;
  tokens: Token[];
}

export const BLANK = /^[ \t]*$/;

export function parse(src: string, offset: number): Parsed {
  return { src, offset, split: splitLines(src), tokens: parseBlocks(src) };
}

/** The top-level blocks of a token stream. */
export function topLevelBlocks(tokens: Token[]): Block[] {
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
export function frozenCount(blocks: Block[], tokens: Token[], split: Lines): number {
  for (let k = blocks.length - 1; k >= 1; k--) {
    const start = blocks[k].map[0];
    if (endsItself(blocks[k - 1], tokens, split)) return k;
    if (start >= 1 && start < split.complete && BLANK.test(split.lines[start - 1])) return k;
  }
  return 0;
}

/** How many columns a table block has: the cells of its header row. */
export function columnsOf(tokens: Token[], block: Block): number {
  let columns = 0;
  for (let i = block.first; i <= block.last && tokens[i].type !== 'tr_close'; i++) if (tokens[i].type === 'th_open') columns++;
  return columns;
}

export function sourceOf(parsed: Parsed, block: Block): string {
  const { starts } = parsed.split;
  const from = starts[block.map[0]];
  const to = block.map[1] < starts.length ? starts[block.map[1]] : parsed.src.length;
  return parsed.src.slice(from, to);
}

/** Where the line holding `at` ends, past its line break (or the text's end). */
export function lineEnd(text: string, at: number): number {
  for (let i = at; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x0a) return i + 1;
    if (c === 0x0d) return text.charCodeAt(i + 1) === 0x0a ? i + 2 : i + 1;
  }
  return text.length;
}

/** The line from `at` to `end`, without its line break. */
export function lineText(text: string, at: number, end: number): string {
  return text.slice(at, end).replace(/\r?\n$|\r$/, '');
}

/** Where the line holding `at` starts. */
export function lineStart(text: string, at: number): number {
  let i = at;
  while (i > 0 && text.charCodeAt(i - 1) !== 0x0a && text.charCodeAt(i - 1) !== 0x0d) i--;
  return i;
}

/** How many times `char` is in `text`, counted up to just past `limit`. */
export function count(text: string, char: string, limit: number): number {
  let n = 0;
  for (let at = text.indexOf(char); at >= 0 && n <= limit; at = text.indexOf(char, at + 1)) n++;
  return n;
}

/** Where a fence whose text starts at `body` ends: past its closing line. Null while that is not written. */
export function fenceEnd(text: string, body: number, closes: (line: string) => boolean, finished: boolean): number | null {
  for (let at = body; at < text.length; ) {
    const end = lineEnd(text, at);
    const c = text.charCodeAt(end - 1);
    if (c !== 0x0a && c !== 0x0d && !finished) return null;
    if (closes(lineText(text, at, end))) return end;
    at = end;
  }
  return finished ? text.length : null;
}

// A line that may end a table: one that is blank, indented as code, or may start a block that
// interrupts a table (a fence, quote, rule, list, HTML block, heading or formula).
export const MAY_END_TABLE =
  /^[ \t]*$|^(?: {0,3}\t| {4})|^ {0,3}(?:[`~]{3}|[>#<]|\$\$|[-*+](?:[ \t]|$)|\d{1,9}[.)](?:[ \t]|$)|([-*_])[ \t]*\1[ \t]*\1)/;

/**
 * Where a table ends, found without parsing its rows: at the first line that may end it and
 * does (a table's row is a row by itself, so the header and that line alone tell). `header` is
 * its first two lines, `body` where its rows start. Null while its end is not written yet.
 */
export function tableEnd(text: string, header: string, body: number, finished: boolean): number | null {
  for (let at = body; ; ) {
    if (at >= text.length) return finished ? text.length : null;
    const end = lineEnd(text, at);
    const c = text.charCodeAt(end - 1);
    if (c !== 0x0a && c !== 0x0d && !finished) return null;
    const line = lineText(text, at, end);
    if (MAY_END_TABLE.test(line)) {
      const table = parseBlocks(header + line + '\n')[0];
      if (table?.type !== 'table_open' || (table.map?.[1] ?? 0) < 3) return at;
    }
    at = end;
  }
}
