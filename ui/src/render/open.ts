// The open blocks: those after the last finished one, still being written. They are rendered
// again at most once per frame from the last parse of the text's end, each keeping its element
// while its markup is unchanged; one too big to render again each frame is shown cut down.
import { CUT_LINES, cutOf, LIVE_LIMIT, STILL_WRITTEN } from './big';
import { sourceOf } from './blocks';
import type { Open } from './cut';
import { destroyCharts } from './openui/chart';
import { forgetInView } from './inview';
import { blockElement, blockHtml, cutHtml, place, removeShown, type EnvOf, type Markup, type Shown } from './shown';
import { drawCharts } from './themed';

export class OpenBlocks {
  private live: Shown[] = [];
  /** Something shown waits (a library, a chart): it is rendered again once that has arrived. */
  pending = false;

  constructor(
    private readonly root: HTMLElement,
    private readonly envOf: EnvOf,
  ) {}

  /**
   * Renders `open` (what the last cut found after the last finished block, placed after
   * `anchor`), keeping the blocks that did not change; `big` when a long block being written
   * starts it.
   */
  render(open: Open | null, big: boolean, anchor: HTMLElement | null): void {
    if (!open) {
      this.drop();
      return;
    }
    const previous = this.live;
    const shown: Shown[] = [];
    this.pending = false;
    const rendered: Markup[] = [];
    if ('long' in open) {
      rendered.push(cutHtml(this.envOf, open.long, { lines: open.shown, note: STILL_WRITTEN, button: '' }, false));
    } else {
      for (const [i, block] of open.blocks.entries()) {
        const source = sourceOf(open.parsed, block);
        // A block being written that is too big to render again each frame is shown cut down.
        const cut = cutOf(open.parsed, block, source, true) ?? ((big && i === 0) || source.length > LIVE_LIMIT ? { lines: CUT_LINES } : null);
        if (cut) {
          rendered.push(cutHtml(this.envOf, source, { lines: cut.lines, note: STILL_WRITTEN, button: '' }, false));
          break;
        }
        rendered.push(blockHtml(this.envOf, open.parsed, block, true));
      }
    }
    rendered.forEach(({ html, env }, i) => {
      const old = previous[i];
      let item: Shown;
      if (old && old.html === html) {
        item = old;
        previous[i] = undefined as unknown as Shown;
      } else {
        item = blockElement(html, env.charts);
      }
      if (env.pending) this.pending = true;
      this.drawCharts(item);
      shown.push(item);
    });
    for (const old of previous) if (old) removeShown(old);
    for (const item of shown) {
      place(this.root, item.el, anchor);
      anchor = item.el;
    }
    this.live = shown;
  }

  /** The first open block's element, when it looks as `html` (a block now finished keeps its element); else all are dropped. */
  reuse(html: string): Shown | undefined {
    const old = this.live[0];
    if (old && old.html === html) {
      this.live.shift();
      return old;
    }
    this.drop();
    return undefined;
  }

  drop(): void {
    for (const item of this.live) removeShown(item);
    this.live = [];
    this.pending = false;
  }

  /** They are rendered anew at the next render (in the theme of the day). */
  redraw(): void {
    for (const item of this.live) {
      destroyCharts(item.el);
      item.html = '';
    }
  }

  /** The renderer goes: their elements are no longer waited on to come into view. */
  forget(): void {
    for (const item of this.live) forgetInView(item.deferred);
  }

  /** Draws an item's charts; one not drawn yet leaves them pending. */
  drawCharts(item: Shown): void {
    if (!drawCharts(item)) this.pending = true;
  }
}
