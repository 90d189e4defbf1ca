// Tables made a part at a time: a frame makes at most about TABLE_PART_CELLS cells of one (big.ts),
// the page getting its turn between parts; thousands of rows made in one go froze it. A huge
// table asked for whole is made so from its first row, and one shown cut down gets the rows of
// its cut after its first part. It keeps how many tables are being made so.
import type { Env } from 'markdown-it';
import { TABLE_PART_CELLS, cutSource, type Cut } from './big';
import { splitLines } from './env';
import { count } from './blocks';
import { deferInView, forgetInView } from './inview';
import { frameFull, inSlices, madeElements, pastDeadline } from './lazy';
import { md } from './markdown';
import { destroyCharts } from './openui/chart';
import { sanitizeToFragment } from './sanitize';
import type { EnvOf, Frozen } from './shown';

/** A table's source lines, head first, without the blank lines after its last row. */
function tableLines(source: string): string[] {
  const lines = source.split('\n');
  while (lines.length > 2 && lines[lines.length - 1].trim() === '') lines.pop();
  return lines;
}

const rowsPerPart = (columns: number): number => Math.max(1, Math.floor(TABLE_PART_CELLS / Math.max(1, columns)));

/** A cut table's first part, when its cut shows more rows than one part holds; else null. */
export function firstPart(cut: Cut | null): Cut | null {
  if (!cut?.columns) return null;
  const rows = rowsPerPart(cut.columns);
  return cut.lines - 2 > rows ? { ...cut, lines: rows + 2 } : null;
}

export class WholeTables {
  /** Tables being made a part at a time. */
  showing = 0;

  /** `waits` is told of a table that, once whole, waits for something (a formula's typesetting, say). */
  constructor(
    private readonly envOf: EnvOf,
    private readonly alive: () => boolean,
    private readonly waits: (block: Frozen) => void,
  ) {}

  /** Shows a table block whole, a part at a time. False for a block that is not such a table (it is rendered whole at once). */
  show(block: Frozen): boolean {
    const lines = tableLines(block.source);
    const columns = Math.max(1, count(lines[1] ?? '', '|', 1000) - 1);
    if (lines.length - 2 <= rowsPerPart(columns)) return false;
    let pending = false;
    const part = this.rows(block, lines, columns, 2, (env) => (pending ||= !!env.pending));
    // (It has more rows than a part: a first part that leaves none made no table.)
    if (!part(null)) return false;
    const body = block.el.querySelector('tbody');
    this.inParts(() => part(body), () => {
      block.deferred = deferInView(block.el);
      block.charts = [];
      // The next look at it (a formula's typesetting arrived, say) renders it from its source.
      block.html = '';
      block.pending = pending;
      if (pending) this.waits(block);
    });
    return true;
  }

  /**
   * A cut table shown with its first part (`shown` lines of its source) gets the other rows of
   * its cut in the coming parts, until it is drawn anew (asked for whole, let go, rendered again).
   */
  fill(block: Frozen, shown: number): void {
    const cut = block.cut;
    const body = block.el.querySelector('tbody');
    if (!cut?.columns || !body) return;
    const lines = tableLines(cutSource(block.source, cut.lines));
    if (lines.length <= shown) return;
    const part = this.rows(block, lines, cut.columns, shown);
    this.inParts(() => body.isConnected && block.el.contains(body) && part(body));
  }

  /** Runs `part` in the coming slices until it says it is done or the renderer goes, then `done`. */
  private inParts(part: () => boolean, done?: () => void): void {
    this.showing++;
    inSlices((deadline) => {
      let more = this.alive();
      while (more && !pastDeadline(deadline) && !frameFull()) more = part();
      if (more && this.alive()) return true;
      this.showing--;
      if (this.alive()) done?.();
      return false;
    });
  }

  /**
   * The maker of a table's rows from `lines` (its source, head first), a part a call from row
   * line `at`: it adds them to the table body it is given, or with none makes the block's table
   * (false when the source makes none). It says whether rows are left.
   */
  private rows(block: Frozen, lines: string[], columns: number, at: number, rendered?: (env: { pending?: boolean }) => void) {
    const rows = rowsPerPart(columns);
    const head = lines.slice(0, 2).join('\n') + '\n';
    return (body: Element | null): boolean => {
      if (at >= lines.length) return false;
      const source = head + lines.slice(at, at + rows).join('\n');
      const env = this.envOf(splitLines(source), false, block.offset);
      const tokens = md.parse(source, env as unknown as Env);
      if (!body && tokens[0]?.type !== 'table_open') return false;
      const fragment = sanitizeToFragment(md.renderer.render(tokens, md.options, env as unknown as Env));
      rendered?.(env);
      const made = Math.min(rows, lines.length - at);
      at += rows;
      if (!body) {
        destroyCharts(block.el);
        forgetInView(block.deferred);
        block.el.replaceChildren(fragment);
      } else {
        // Its rows with the line breaks between them, as in the table rendered at once.
        const part = fragment.querySelector('tbody');
        if (part?.firstChild?.nodeType === Node.TEXT_NODE) part.firstChild.remove();
        if (part) body.append(...part.childNodes);
      }
      madeElements(made * (columns + 1));
      return at < lines.length;
    };
  }
}
