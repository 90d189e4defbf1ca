// The chunks of a long answer: finished blocks laid out together, the page laying out and
// painting a chunk only near the view, and a full chunk far from it letting its blocks' elements
// go (made again from their text when it comes back). Far from the view, a long answer's
// elements would only be kept for the page to style, lay out and collect: a 10 MB answer makes
// some 400,000, and every major collection of the page's memory traced them all (100 ms in one
// task).
import { count } from './blocks';
import { forgetInView } from './inview';
import { frameFull, inSlices, pastDeadline } from './lazy';
import { destroyCharts } from './openui/chart';
import { readerIn, readerNow, type Reader } from './selection';
import { place, type Frozen } from './shown';

const CHUNK = 50;
const CHUNK_ELEMENTS = 1000;
// A full chunk farther than this from the view (a share of the scrolled list's height, above and
// below) lets its blocks' elements go, and makes them again from their text when it comes back
// within it. A chunk is several screens tall, so a few are kept around the view.
const KEEP_MARGIN = '300% 0px';

/** Finished blocks of a long answer, laid out together. */
interface Chunk {
  el: HTMLElement;
  blocks: Frozen[];
  elements: number;
  /** Its blocks' elements are let go, far from the view; it keeps its height meanwhile. */
  away: boolean;
}

/** What the chunks need of their renderer. */
export interface ChunkHost {
  readonly root: HTMLElement;
  /** The finished blocks, in order. */
  readonly frozen: readonly Frozen[];
  alive(): boolean;
  /** A huge table is being shown whole, a part at a time: no chunk is let go meanwhile. */
  busy(): boolean;
  /** A block's elements were let go with its chunk's. */
  letGo(block: Frozen): void;
  /** Makes a block's element again from its text, as it was first drawn. */
  remake(block: Frozen): void;
  drawCharts(block: Frozen): void;
}

export class Chunks {
  /** How many of the last finished blocks are not gathered into a chunk. */
  private loose = 0;
  /** In a long answer, the chunk that finished blocks go into until it is full. */
  private filling: Chunk | null = null;
  private far: IntersectionObserver | null = null;
  private readonly chunkOf = new Map<Element, Chunk>();
  /** Chunks to let go, with their height, and to make again, as the observer last told. */
  private readonly toRelease = new Map<Chunk, number>();
  private readonly toRestore = new Set<Chunk>();

  constructor(private readonly host: ChunkHost) {}

  /**
   * Places a finished block just rendered (the last of `host.frozen`) after `anchor`: into a
   * chunk when the answer is `long`. Returns what the next block is placed after.
   */
  place(block: Frozen, anchor: HTMLElement | null, long: boolean): HTMLElement {
    if (long) {
      this.intoChunk(block);
      return this.filling!.el;
    }
    this.loose++;
    place(this.host.root, block.el, anchor);
    return block.el;
  }

  /** The element of the message that the last finished block is in: itself, or its chunk. */
  lastPlaced(): HTMLElement | null {
    const frozen = this.host.frozen;
    const last = frozen[frozen.length - 1];
    if (!last) return null;
    return last.el.parentNode === this.host.root || !last.el.parentElement ? last.el : last.el.parentElement;
  }

  /** The text starts over: the chunks go (their blocks are removed by the renderer). */
  reset(): void {
    for (const chunk of this.host.root.querySelectorAll(':scope > .qm-chunk')) chunk.remove();
    this.loose = 0;
    this.filling = null;
    this.stopWatching();
  }

  stopWatching(): void {
    this.far?.disconnect();
    this.far = null;
    this.chunkOf.clear();
    this.toRelease.clear();
    this.toRestore.clear();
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
      const frozen = this.host.frozen;
      const loose = frozen.slice(frozen.length - 1 - this.loose, frozen.length - 1);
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
      if (block.el.parentNode === this.host.root) block.el.before(el);
      else place(this.host.root, el, this.filling?.el ?? null);
      chunk = { el, blocks: [], elements: 0, away: false };
      this.filling = chunk;
    }
    chunk.el.append(block.el);
    chunk.blocks.push(block);
    chunk.elements += block.elements;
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
        this.watch(chunk);
      });
      sizer.observe(el);
    } else {
      el.style.contentVisibility = 'auto';
    }
  }

  /** A full chunk, laid out once, is told when it goes far from the view and comes back. */
  private watch(chunk: Chunk): void {
    if (!this.host.alive() || !chunk.el.isConnected || typeof IntersectionObserver !== 'function') return;
    if (!this.far) {
      // The list that scrolls: the margin is its own, since the observer's root clips to it.
      const scroller = this.host.root.closest('[data-qm-scroller]');
      this.far = new IntersectionObserver((entries) => this.moved(entries), { root: scroller, rootMargin: KEEP_MARGIN });
    }
    this.chunkOf.set(chunk.el, chunk);
    this.far.observe(chunk.el);
  }

  private moved(entries: IntersectionObserverEntry[]): void {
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
    if (this.toRelease.size > 0 || this.toRestore.size > 0) inSlices(this.move);
  }

  /** Makes again the chunks come near the view, then lets go of those gone far, until the deadline. */
  private readonly move = (deadline: number): boolean => {
    if (!this.host.alive()) return false;
    for (const chunk of this.toRestore) {
      if (pastDeadline(deadline) || frameFull()) return true;
      this.toRestore.delete(chunk);
      this.restore(chunk);
    }
    if (this.toRelease.size === 0) return false;
    const reader = readerNow();
    for (const [chunk, height] of this.toRelease) {
      if (pastDeadline(deadline)) return true;
      this.toRelease.delete(chunk);
      this.release(chunk, height, reader);
    }
    return false;
  };

  /**
   * Lets a chunk's elements go, keeping its height. Not one the reader is in (its selection or
   * focus would be lost) nor one with a block shown whole (made again, a huge one would take long).
   */
  private release(chunk: Chunk, height: number, reader: Reader): void {
    const el = chunk.el;
    if (chunk.away || !el.isConnected || height <= 0 || this.host.busy() || chunk.blocks.some((b) => b.whole)) return;
    if (readerIn(el, reader)) return;
    destroyCharts(el);
    for (const block of chunk.blocks) {
      forgetInView(block.deferred);
      block.deferred = [];
      block.charts = [];
      this.host.letGo(block);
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
  private restore(chunk: Chunk): void {
    if (!chunk.away || !chunk.el.isConnected) return;
    const els: HTMLElement[] = [];
    for (const block of chunk.blocks) {
      this.host.remake(block);
      els.push(block.el);
    }
    chunk.el.replaceChildren(...els);
    chunk.el.style.height = '';
    chunk.away = false;
    for (const block of chunk.blocks) this.host.drawCharts(block);
  }
}

let away: HTMLElement | null = null;

/** What a block let go of with its chunk holds in place of its element: nothing of the page. */
function awayElement(): HTMLElement {
  return (away ??= document.createElement('div'));
}
