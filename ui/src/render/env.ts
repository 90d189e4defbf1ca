// What one render pass of a block knows and collects.
import type { ChartSpec } from './openuiTypes';

export interface RenderEnv {
  /** The block is still being written: the last block of a live answer. */
  live: boolean;
  /** Lines of the text being rendered that are complete (followed by a line break). */
  completeLines: number;
  /** The source lines of the text being rendered, to find how a fence ends. */
  lines: readonly string[];
  /** Where each of those lines starts in the text being rendered. */
  starts: readonly number[];
  /** Set when something shown is still awaited (a library, a diagram, a figure). */
  pending: boolean;
  /** Set when something shown was drawn in the theme's colours (a diagram, a figure, a chart). */
  themed: boolean;
  /** Charts of this render, in document order, to be drawn once the markup is in place. */
  charts: ChartSpec[];
  /** Where the rendered text starts in the whole answer, to tell figures apart while they grow. */
  offset: number;
  /**
   * Highlighting and typesetting that are not at hand are left for when the element comes into
   * view (see inview.ts): the element is marked and shows its text meanwhile.
   */
  lazy?: boolean;
  /**
   * The formulas the renderer drew itself, keyed as math.ts keys them: a block it draws again (a
   * finished block in place of the one being written) draws them at once instead of showing
   * their source until it comes into view. Another render of the same text (its chat opened
   * again) starts without them, and so does the same work the first one did, whatever the page
   * drew before.
   */
  drawnFormulas?: Set<string>;
  /** A cut-down block: code is shown as plain text, and nothing is drawn. */
  plain?: boolean;
}

export interface Lines {
  lines: string[];
  starts: number[];
  /** How many of the lines end with a line break. */
  complete: number;
}

/** The lines of a text, with a line break being LF, CR LF or a lone CR, as Markdown counts them. */
export function splitLines(text: string): Lines {
  const lines: string[] = [];
  const starts: number[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c !== 0x0a && c !== 0x0d) continue;
    lines.push(text.slice(start, i));
    starts.push(start);
    if (c === 0x0d && text.charCodeAt(i + 1) === 0x0a) i++;
    start = i + 1;
  }
  const complete = lines.length;
  lines.push(text.slice(start));
  starts.push(start);
  return { lines, starts, complete };
}

export function newEnv(split: Lines, live: boolean, offset = 0): RenderEnv {
  return { live, completeLines: split.complete, lines: split.lines, starts: split.starts, pending: false, themed: false, charts: [], offset };
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;

/**
 * Whether a fenced block (or a formula) has its closing line written: in a live block, a
 * top-level one whose last line closes it and is complete; a nested one counts as still open
 * until its block is finished. In a finished block everything is closed.
 */
export function isClosed(
  env: RenderEnv,
  map: [number, number] | null,
  level: number,
  closes: (line: string, oneLine: boolean) => boolean,
): boolean {
  if (!env.live) return true;
  if (!map || level > 0) return false;
  const last = map[1] - 1;
  if (last < map[0] || last >= env.completeLines) return false;
  return closes(env.lines[last] ?? '', last === map[0]);
}

export function closesFence(markup: string): (line: string, oneLine: boolean) => boolean {
  return (line, oneLine) => {
    if (oneLine) return false;
    const m = FENCE_CLOSE.exec(line);
    return m !== null && m[1][0] === markup[0] && m[1].length >= markup.length;
  };
}
