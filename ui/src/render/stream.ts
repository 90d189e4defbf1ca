// A message rendered block by block. The text is cut into top-level Markdown blocks; a block is
// frozen (its DOM kept, its text never parsed again) as soon as nothing written after it can
// change it, and only the blocks after the last such boundary are parsed and rendered again, at
// most once per frame. A block waiting for something (a library chunk, a diagram) is rendered
// again once that has arrived.
//
// However long the answer, no task takes long: the text is cut into blocks a window at a time by
// the block rules alone (cut.ts), and the blocks are rendered in order, as many as fit in a slice
// of time, the page getting its turn between slices (slices.ts). In a long answer, highlighting
// and typesetting that are not at hand wait until their block comes into view (inview.ts), and
// blocks far from the view are let go with their chunk (chunks.ts). A block too big to draw at
// once (a huge table, code block or figure) is shown cut down, with a button that shows it whole
// (big.ts, table.ts); one still being written past that size is shown cut down until it ends
// (open.ts). This renderer keeps the finished blocks and runs each pass over the others.
import { cutOf, type Cut } from './big';
import { count } from './blocks';
import { wireClicks } from './clicks';
import { TextCut, type Queued } from './cut';
import { newEnv, type Lines } from './env';
import type { FigurePreview } from './figure';
import { forgetInView } from './inview';
import { frameFull, isIdle, madeElements, onSettle, pastDeadline, viewJobsDue, whenIdle } from './lazy';
import type { BlockEnv } from './markdown';
import { destroyCharts } from './openui/chart';
import { Chunks } from './chunks';
import { OpenBlocks } from './open';
import { blockElement, blockElements, blockHtml, cutHtml, markupOf, removeShown, replaceMarkup, type EnvOf, type Frozen, type Markup, type Shown } from './shown';
import { Slices, Waiting } from './slices';
import { firstPart, WholeTables } from './table';
import { followTheme } from './themed';

export { themeChanged } from './themed';

export interface MessageRenderer {
  /** The whole text so far. */
  update(fullText: string): void;
  /** The text that came after what the renderer has: a streamed answer is given only its deltas. */
  append(delta: string): void;
  /** The text is complete: the whole of it, or what was given so far when none is passed. */
  finish(fullText?: string): void;
  destroy(): void;
}

// Blocks rendered and sanitised together.
const RUN = 16;
// In an answer longer than this, the page lays out and paints only the blocks near the view, and
// highlights and typesets only those that come into view; a shorter one is drawn as it comes.
const LONG_ANSWER = 64 * 1024;

export class BlockRenderer implements MessageRenderer {
  private readonly text = new TextCut();
  private readonly frozen: Frozen[] = [];
  private readonly waiting = new Waiting();
  private readonly slices = new Slices((deadline) => this.work(deadline), () => this.hasWork(), () => !this.destroyed);
  private readonly open: OpenBlocks;
  private readonly chunks: Chunks;
  private readonly tables: WholeTables;
  private readonly previews = new Map<string, FigurePreview>();
  private readonly drawnFormulas = new Set<string>();
  private readonly unfollowTheme: () => void;
  private readonly stopListening: () => void;
  private readonly unwireClicks: () => void;
  private destroyed = false;

  constructor(private readonly root: HTMLElement) {
    root.classList.add('qm-markdown');
    this.unfollowTheme = followTheme(this);
    this.unwireClicks = wireClicks(root);
    this.stopListening = onSettle(() => {
      this.waiting.arrived();
      if (this.waiting.blocks.size > 0 || this.open.pending) this.slices.schedule();
    });
    const alive = (): boolean => !this.destroyed;
    this.open = new OpenBlocks(root, this.env);
    this.tables = new WholeTables(this.env, alive, (block) => this.waiting.blocks.add(block));
    this.chunks = new Chunks({
      root,
      frozen: this.frozen,
      alive,
      busy: () => this.tables.showing > 0,
      letGo: (block) => this.waiting.blocks.delete(block),
      remake: (block) => this.remake(block),
      drawCharts: (block) => this.open.drawCharts(block),
    });
  }

  update(fullText: string): void {
    if (this.destroyed) return;
    this.setText(fullText);
    this.slices.schedule();
  }

  append(delta: string): void {
    if (this.destroyed || !delta) return;
    this.text.append(delta);
    this.slices.schedule();
  }

  finish(fullText?: string): void {
    if (this.destroyed) return;
    // The same finished text again changes nothing: what is left is done in the coming slices.
    if (this.text.finished && (fullText === undefined || fullText === this.text.given)) return;
    if (fullText !== undefined) this.setText(fullText);
    this.text.finished = true;
    this.slices.now();
  }

  /** How much of the text the renderer holds (not yet cut into finished blocks, and a little before). */
  get held(): number {
    return this.text.held;
  }

  /** Characters parsed by the last render, to show that a delta costs the same late and early. */
  get lastParsed(): number {
    return this.text.lastParsed;
  }

  /** Renders what is waiting now instead of at the next frame. */
  flush(): void {
    if (!this.destroyed) this.slices.now();
  }

  /** Resolves once everything awaited has arrived and been rendered (what is in view, drawn). */
  async settled(): Promise<void> {
    const busy = (): boolean => this.hasWork() || this.tables.showing > 0 || viewJobsDue();
    for (let round = 0; round < 1000; round++) {
      await whenIdle();
      while (!this.destroyed && busy()) await new Promise((resolve) => setTimeout(resolve, 0));
      this.flush();
      if (isIdle() && !busy() && this.waiting.blocks.size === 0 && !this.open.pending) return;
    }
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.slices.cancel();
    this.stopListening();
    this.unfollowTheme();
    this.unwireClicks();
    destroyCharts(this.root);
    for (const item of this.frozen) forgetInView(item.deferred);
    this.open.forget();
    this.chunks.stopWatching();
  }

  /** Renders the frozen blocks drawn in the theme's colours again, and the open ones. */
  redrawThemed(): void {
    // (One let go is made again in the theme of the day.)
    for (const block of this.frozen) if (block.themed && !block.away) this.renderAgain(block, true);
    this.open.redraw();
    this.slices.schedule();
  }

  /** Work left for the coming slices: blocks to render, finished text not yet cut into blocks, waiting blocks. */
  private hasWork(): boolean {
    return this.text.hasWork() || this.waiting.hasWork();
  }

  /** One pass, until the deadline: waiting blocks again, the text cut ahead, finished blocks, then the open ones. */
  private work(deadline: number): void {
    this.waiting.retryUntil(deadline, (block) => this.renderAgain(block));
    // Cut the text into blocks while few wait to be rendered, then render them in order.
    const atEnd = this.text.cutAhead(deadline);
    this.renderQueued(deadline);
    if (this.text.queue.length > 0) return;
    if (this.text.finished) {
      if (this.text.frozenOffset >= this.text.length) this.open.drop();
      return;
    }
    if (atEnd) this.open.render(this.text.takeOpen(), this.text.openIsBig, this.chunks.lastPlaced());
  }

  /** Renders queued blocks in order until the deadline (at least one). */
  private renderQueued(deadline: number): void {
    let anchor = this.chunks.lastPlaced();
    // As many elements as a frame should lay out, counting those made for it elsewhere.
    const full = (): boolean => pastDeadline(deadline) || frameFull();
    const queue = this.text.queue;
    while (queue.length > 0) {
      // The markup of a run of blocks first, then their elements: sanitised together, as one
      // call costs about as much as a block.
      const run: Array<Markup & { item: Queued; cut: Cut | null; part: Cut | null; own: boolean; elements: number; shown?: Shown }> = [];
      while (queue.length > 0 && run.length < RUN && (run.length === 0 || !full())) {
        const item = queue.shift()!;
        const cut = 'cut' in item ? item.cut : cutOf(item.parsed, item.block, item.source);
        // A table cut down is shown with its first part, and its other rows come in the next parts.
        const part = firstPart(cut);
        const { html, env, own } =
          cut || !('parsed' in item) ? { ...cutHtml(this.env, item.source, part ?? cut!, true), own: true } : blockHtml(this.env, item.parsed, item.block, false);
        const elements = count(html, '<', Infinity) / 2;
        madeElements(elements);
        run.push({ item, cut, part, html, env, own, elements });
      }
      // A block that was shown open and is now finished keeps its element when it looks the same.
      for (const entry of run) entry.shown = this.open.reuse(entry.html);
      blockElements(run.filter((entry) => !entry.shown));
      for (const { item, cut, part, env, shown, elements } of run) {
        this.open.drawCharts(shown!);
        const frozen: Frozen = { ...shown!, source: item.source, offset: item.offset, pending: env.pending, themed: env.themed, whole: false, elements, cut, away: false };
        this.keepShown(frozen, env);
        this.frozen.push(frozen);
        anchor = this.chunks.place(frozen, anchor, this.text.length > LONG_ANSWER);
        if (part) this.tables.fill(frozen, part.lines);
      }
      if (full()) break;
    }
  }

  /** A finished block just shown (first, or again after its chunk let it go) as its markup's `env` says. */
  private keepShown(block: Frozen, env: BlockEnv): void {
    block.pending = env.pending;
    block.themed = env.themed;
    if (block.cut) this.offerWhole(block);
    // Its markup is kept only to tell whether drawing it again changed it: a block that
    // waits for nothing and is not drawn in the theme's colours is not drawn again unasked.
    if (!env.pending && !env.themed) block.html = '';
    if (env.pending) this.waiting.blocks.add(block);
  }

  /** A block let go with its chunk is made again from its text, as it was first drawn. */
  private remake(block: Frozen): void {
    const { html, env } = markupOf(this.env, block);
    madeElements(block.elements);
    Object.assign(block, blockElement(html, env.charts), { away: false });
    this.keepShown(block, env);
  }

  /** The button of a block shown cut down renders it whole. */
  private offerWhole(block: Frozen): void {
    block.el.querySelector('button.qm-show-whole')?.addEventListener('click', () => {
      if (this.destroyed || block.whole) return;
      block.whole = true;
      if (!this.tables.show(block)) this.renderAgain(block, true);
    });
  }

  /** A frozen block that was waiting (or whose colours changed) is rendered again from its own text. */
  private renderAgain(block: Frozen, redraw = false): void {
    const markup = markupOf(this.env, block);
    block.pending = markup.env.pending;
    block.themed = markup.env.themed;
    if (markup.env.pending) this.waiting.blocks.add(block);
    else this.waiting.blocks.delete(block);
    replaceMarkup(block, markup, redraw);
    this.open.drawCharts(block);
  }

  /** The whole text so far, given anew: a text that no longer begins as before starts over. */
  private setText(fullText: string): void {
    const last = this.text.queue[this.text.queue.length - 1] ?? this.frozen[this.frozen.length - 1];
    if (last && !this.text.continues(fullText, last)) this.restart();
    this.text.setText(fullText);
  }

  private restart(): void {
    for (const block of this.frozen) removeShown(block);
    this.chunks.reset();
    this.open.drop();
    this.frozen.length = 0;
    this.text.reset();
    this.waiting.clear();
  }

  private readonly env: EnvOf = (split: Lines, live: boolean, offset = this.text.frozenOffset): BlockEnv => ({
    ...newEnv(split, live, offset),
    previews: this.previews,
    drawnFormulas: this.drawnFormulas,
    lazy: this.text.length > LONG_ANSWER,
  });
}

export function createMessageRenderer(el: HTMLElement): BlockRenderer {
  return new BlockRenderer(el);
}
