// Huge tables asked for whole, rendered a few hundred rows at a time: each part's rows are added
// to the one table, the page getting its turn between parts; thousands of rows made in one go
// froze it. It keeps how many are being shown so.
import type { Env } from 'markdown-it';
import { splitLines } from './env';
import { count } from './blocks';
import { deferInView, forgetInView } from './inview';
import { frameFull, inSlices, madeElements, pastDeadline } from './lazy';
import { md } from './markdown';
import { destroyCharts } from './openui/chart';
import { sanitizeToFragment } from './sanitize';
import type { EnvOf, Frozen } from './shown';

/** About how many cells of a huge table shown whole are made in one part. */
const TABLE_SLICE_CELLS = 2000;

export class WholeTables {
  /** Huge tables being shown whole, a part at a time. */
  showing = 0;

  /** `waits` is told of a table that, once whole, waits for something (a formula's typesetting, say). */
  constructor(
    private readonly envOf: EnvOf,
    private readonly alive: () => boolean,
    private readonly waits: (block: Frozen) => void,
  ) {}

  /** Shows a table block whole, a part at a time. False for a block that is not such a table (it is rendered whole at once). */
  show(block: Frozen): boolean {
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
      const env = this.envOf(splitLines(source), false, block.offset);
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
      if (!this.alive()) return false;
      while (at < lines.length && !pastDeadline(deadline) && !frameFull()) part();
      if (at < lines.length) return true;
      this.showing--;
      block.deferred = deferInView(block.el);
      block.charts = [];
      // The next look at it (a formula's typesetting arrived, say) renders it from its source.
      block.html = '';
      block.pending = pending;
      if (pending) this.waits(block);
      return false;
    };
    inSlices(step);
    return true;
  }
}
