// Blocks too big to draw at once (a huge table, code block or figure): when one is shown cut
// down, and to what. Apart from the cutting so that the limits and the notes read in one place.
import { columnsOf, count, lineEnd, type Block, type Parsed } from './blocks';
import { renderHost } from './host';

// Text after the last finished block beyond which it is shown cut down while being written.
export const LIVE_LIMIT = 64 * 1024;
// A block bigger than these is shown cut down until asked for whole.
const BIG_CHARS = 256 * 1024;
const BIG_LINES = 5000;
// A table's cells cost some 100 µs each to render, sanitise, lay out and paint, so a frame makes
// at most TABLE_PART_CELLS of them: a table with more than BIG_TABLE_CELLS is cut down to
// CUT_TABLE_CELLS, made a part at a time (table.ts), and one being written (rendered again in a
// frame) to a single part.
const BIG_TABLE_CELLS = 1500;
const CUT_TABLE_CELLS = 1000;
export const TABLE_PART_CELLS = 250;
const BIG_FIGURE_ELEMENTS = 5000;
export const CUT_LINES = 200;
const CUT_CHARS = 32 * 1024;

export interface Cut {
  /** How many of the block's lines are shown. */
  lines: number;
  note: string;
  button: string;
  /** A table's columns: its rows are made a part at a time. */
  columns?: number;
}

// The note under a block shown cut down while it is written; the same each frame, so that the
// block's element is kept.
export const STILL_WRITTEN = 'Still being written: its first lines are shown.';

/** How a block too big to draw at once is cut down, or null when it is drawn whole. */
export function cutOf(parsed: Parsed, block: Block, source: string, open = false): Cut | null {
  const token = parsed.tokens[block.first];
  const lines = block.map[1] - block.map[0];
  if (token.type === 'table_open') {
    return tableCut(Math.max(0, lines - 2), columnsOf(parsed.tokens, block), source.length, open);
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

export function tableCut(rows: number, columns: number, chars: number, open = false): Cut | null {
  const cells = rows * Math.max(1, columns);
  if ((open ? cells <= TABLE_PART_CELLS : cells <= BIG_TABLE_CELLS) && chars <= BIG_CHARS) return null;
  const shown = Math.max(5, Math.min(CUT_LINES, Math.floor((open ? TABLE_PART_CELLS : CUT_TABLE_CELLS) / Math.max(1, columns))));
  return { lines: shown + 2, note: `Showing the first ${n(Math.min(shown, rows))} of ${n(rows)} rows.`, button: 'Show all rows', columns };
}

/** The first `lines` lines of a block's source, no longer than CUT_CHARS. */
export function cutSource(source: string, lines: number): string {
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
