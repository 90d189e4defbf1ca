// A long list of which only the rows in and near the view are in the page: each row is placed at
// its offset from the heights measured of those drawn and estimated for the rest. A list of
// thousands (every device's chats, every model of every service) would otherwise cost its every
// row each time it is drawn. Made while a component starts, which then draws `items` inside a
// box `totalSize` pixels tall, each at its `start`, and gives each drawn row `measure`.
import { createVirtualizer, defaultRangeExtractor, type Key, type Range, type SvelteVirtualizer, type VirtualItem } from '@tanstack/svelte-virtual';
import { onMount, untrack } from 'svelte';

export interface WindowedRows {
  count: number;
  /** A row's key: unique in the list, and the same for the same row as the list changes. */
  key: (index: number) => string;
  /** The height of a row not drawn yet, as near as known: rows measured as estimated move none after them. */
  estimate: (index: number) => number;
  /**
   * Rows drawn wherever the view is, beside those in and near it (the one with the focus, the one
   * being edited, the heading of the first drawn row); `first` is the first row in or near the view.
   */
  keep?: (first: number) => number[];
}

export class WindowedList {
  /** The rows to draw, in the list's order. */
  items = $state.raw<VirtualItem[]>([]);
  totalSize = $state(0);
  private virt: SvelteVirtualizer<HTMLElement, HTMLElement> | null = null;
  // A list not shown (its panel hidden) has no box to scroll: the last scroll asked of it then
  // waits, and is made as the list shows again, to the same rows wherever they are by then.
  private waiting: { keys: Key[]; scroll: (at: number[]) => void } | null = null;

  /**
   * `rows` is read again whenever what it reads changes (the list, the row to keep), before the
   * page is drawn; `scroller` is the element that scrolls, which may come and go (a popup's).
   * With `firstLater`, the first rows are drawn in a task after the one that gave the list, so
   * that neither holds the page for both (a list of thousands works out every row's place).
   */
  constructor(rows: () => WindowedRows, scroller: () => HTMLElement | null | undefined,
    { overscan = 8, firstLater = false }: { overscan?: number; firstLater?: boolean } = {}) {
    const options = (r: WindowedRows) => ({
      count: r.count,
      getItemKey: (i: number) => (i < r.count ? r.key(i) : i),
      estimateSize: (i: number) => r.estimate(i),
      // A new one each time, so that the window works out its rows again with what it keeps.
      rangeExtractor: (range: Range) => {
        const indexes = defaultRangeExtractor(range);
        const extra = r.keep?.(indexes[0] ?? 0) ?? [];
        if (extra.every((i) => indexes.includes(i))) return indexes;
        return [...new Set([...indexes, ...extra])].filter((i) => i >= 0 && i < r.count).sort((a, b) => a - b);
      },
    });
    onMount(() => {
      const store = createVirtualizer<HTMLElement, HTMLElement>({
        ...options(untrack(rows)),
        getScrollElement: () => scroller() ?? null,
        overscan,
      });
      // The window tells of each row it measures as the rows are drawn: its rows are read once
      // after them all, as reading them works out the place of every row of the list again.
      let queued = false;
      let laidOut = false;
      const unsubscribe = store.subscribe((v) => {
        this.virt = v;
        if (queued) return;
        queued = true;
        const update = () => {
          queued = false;
          if (this.virt !== v) return;
          const el = v.scrollElement;
          const wasLaidOut = laidOut;
          laidOut = (v.scrollRect?.height ?? 0) > 0;
          // Shown again after its panel was hidden, the list is put back where it was scrolled,
          // with no scroll event: the window would draw the rows of where it last heard it was.
          if (laidOut && !wasLaidOut && el && v.scrollOffset !== null && el.scrollTop !== v.scrollOffset) {
            el.dispatchEvent(new Event('scroll'));
          }
          this.items = v.getVirtualItems();
          this.totalSize = v.getTotalSize();
          const waiting = this.waiting;
          if (waiting && laidOut && shown(el)) {
            this.waiting = null;
            const at = waiting.keys.map((key) => v.measurementsCache.find((m) => m.key === key)?.index ?? -1);
            if (!at.includes(-1)) waiting.scroll(at);
          }
        };
        if (firstLater && this.items.length === 0) setTimeout(update, 0);
        else queueMicrotask(update);
      });
      return () => {
        unsubscribe();
        this.virt = null;
      };
    });
    // Before the page is drawn: the window is given each new list (and each new scroller) before
    // its rows are drawn. A scroll waiting for its scroller to show goes with that scroller.
    let shownIn: HTMLElement | null | undefined;
    $effect.pre(() => {
      const next = options(rows());
      const el = scroller();
      untrack(() => {
        if (shownIn && el !== shownIn) this.waiting = null;
        shownIn = el;
        this.virt?.setOptions(next);
      });
    });
  }

  /** Whether the window is working: until then no row can be brought into view. */
  get ready(): boolean {
    return this.virt !== null;
  }

  /** For each drawn row (an attachment): its height is measured, and followed as it changes. */
  measure = (node: HTMLElement): void => {
    this.virt?.measureElement(node);
  };

  /** Scrolls row `index` into view ('auto': only as far as it takes). */
  scrollTo(index: number, align: 'auto' | 'center' | 'start' | 'end' = 'auto'): void {
    this.whenShown([index], ([at]) => this.virt?.scrollToIndex(at, { align }));
  }

  private whenShown(indexes: number[], scroll: (at: number[]) => void): void {
    const v = this.virt;
    if (!v) return;
    if (!v.scrollElement || shown(v.scrollElement)) {
      this.waiting = null;
      scroll(indexes);
    } else {
      this.waiting = { keys: indexes.map((i) => v.options.getItemKey(i)), scroll };
    }
  }

  /**
   * Scrolls rows `first` to `last` into view, only as far as it takes: from above, `first` comes
   * to the top; from below, `last` to the bottom (a row with its heading just above it, say).
   */
  reveal(first: number, last: number): void {
    this.whenShown([first, last], ([top, bottom]) => this.revealNow(top, bottom));
  }

  private revealNow(first: number, last: number): void {
    const v = this.virt;
    if (!v) return;
    // The rows' places, not the offsets to scroll to: those are held within the list's height as
    // it is drawn now, which for a list just given is none yet.
    v.getOffsetForIndex(last);
    const top = v.measurementsCache[first]?.start;
    const bottom = v.measurementsCache[last]?.end;
    const at = v.scrollOffset ?? 0;
    if (top !== undefined && top < at) v.scrollToIndex(first, { align: 'start' });
    else if (bottom !== undefined && bottom > at + (v.scrollRect?.height ?? 0)) v.scrollToIndex(last, { align: 'end' });
  }
}

/** Whether the list's scroller is laid out (not within a hidden panel), so that it can be scrolled. */
function shown(el: Element | null): boolean {
  return el !== null && el.getClientRects().length > 0;
}
