// The chat's virtual list, kept to its end: a reader at the end follows the rows that come in and
// grow, a reader who scrolled up stays where they are (an older page coming in above too), and a
// row can be brought into view. The virtual list comes from the headless library's Svelte binding,
// which mounts it on the scroller and runs its updates; this class uses only its public face.
import { createVirtualizer, elementScroll, type SvelteVirtualizer, type VirtualItem } from '@tanstack/svelte-virtual';
import { tick } from 'svelte';
import { findText } from '../lib/findText';

type Virtual = SvelteVirtualizer<HTMLDivElement, HTMLElement>;

// A view this close to the end counts as at the end.
const NEAR_END = 40;
// Rows drawn beyond the view on each side, so that a scroll finds them drawn.
const OVERSCAN = 6;

export class FollowList {
  /** The rows to draw, each with its place in the list. */
  items = $state.raw<VirtualItem[]>([]);
  /** The height of the whole list. */
  totalSize = $state(0);
  /** The list's end is out of view: "Jump to latest" is offered. */
  endHidden = $state(false);

  private el: HTMLDivElement | null = null;
  private virt: Virtual | null = null;
  private keys: readonly string[] = [];
  // The reader is at the end and follows it.
  private atEnd = true;
  private sticking = false;
  // Only a move up that the list did not make itself leaves the end (see `scrolled`).
  private ownScroll = false;
  private lastTop = 0;
  private lastHeight = 0;
  // The list's height when its growth was last followed.
  private measuredTotal = 0;
  // Where the view was last moved to the end.
  private lastEnd = -1;
  // A row is being brought into view: the list does not hold the reader's place meanwhile.
  private jumping = false;

  /** Mounts the list on its scroller; the returned function takes it down. */
  attach(el: HTMLDivElement): () => void {
    this.el = el;
    const store = createVirtualizer<HTMLDivElement, HTMLElement>({
      count: this.keys.length,
      getScrollElement: () => this.el,
      estimateSize: () => 96,
      overscan: OVERSCAN,
      scrollToFn: (offset, options, instance) => {
        this.ownScroll = true;
        elementScroll(offset, options, instance);
      },
      getItemKey: this.keyOf(this.keys),
      onChange: () => this.followGrowth(),
    });
    const unsubscribe = store.subscribe((virt) => {
      this.virt = virt;
      this.refresh();
    });
    // A card opening or the composer growing shrinks the list from below without a scroll: a
    // reader at the end stays at the end, and the question stays in view. The observer runs once
    // the page has laid the change out, before it is drawn: the view moves to the end in the frame
    // the change shows in. It watches the list's box alone; the rows are watched by the virtual
    // list's own observer, which measures them, and their growth is followed from its change
    // (`followGrowth`).
    const resized = new ResizeObserver(([entry]) => {
      if (this.atEnd) this.toEnd(entry?.contentRect.height);
      else this.updateEnd();
    });
    resized.observe(el);
    return () => {
      resized.disconnect();
      unsubscribe();
      this.virt = null;
      this.el = null;
    };
  }

  /** The rows now in the list, by key. */
  setRows(keys: readonly string[]): void {
    const before = this.keys;
    this.keys = keys;
    const virt = this.virt;
    // The same rows again (a message's stored copy in place of the one shown for its send, say):
    // nothing to tell the virtual list, which would look at the scroller's sizes again.
    if (!virt || (keys.length === before.length && keys.every((k, i) => k === before[i]))) return;
    // An older page came in above a reader who scrolled up: they stay where they were.
    const prepended = !this.atEnd && !this.jumping && before.length > 0 && keys.length > before.length && keys[0] !== before[0]
      && keys.indexOf(before[0]) > 0;
    // Read only then: reading the scroller's sizes lays the page out.
    const height = prepended ? this.el?.scrollHeight ?? 0 : 0;
    const top = prepended ? this.el?.scrollTop ?? 0 : 0;
    // A chat's rows coming into an empty list are drawn as far as the view shows them first, and
    // those beyond it a frame later: the chat shows its newest rows without waiting for rows the
    // reader has not scrolled to.
    const filling = before.length === 0 && keys.length > 0;
    virt.setOptions({ count: keys.length, getItemKey: this.keyOf(keys), overscan: filling ? 0 : OVERSCAN });
    if (filling) requestAnimationFrame(() => requestAnimationFrame(() => {
      if (this.virt === virt && virt.options.overscan === 0) virt.setOptions({ overscan: OVERSCAN });
    }));
    // At the end, the rows are chosen for the end before they are drawn: a conversation opens on
    // its newest rows, instead of drawing its oldest ones and the newest again a frame later,
    // after the scroll to the end. The element follows in `stickToEnd`.
    if (this.atEnd) virt.scrollOffset = Math.max(0, virt.getTotalSize() - (virt.scrollRect?.height ?? 0));
    this.refresh();
    if (this.atEnd) void this.stickToEnd();
    else if (prepended) {
      void tick().then(() => requestAnimationFrame(() => {
        if (this.el) this.el.scrollTop = top + (this.el.scrollHeight - height);
      }));
    }
  }

  /** Shows the list's end from now on: a chat opened, a message sent, "Jump to latest". */
  follow(): void {
    this.atEnd = true;
    void this.stickToEnd();
  }

  /**
   * Brings row `index` into view and leaves the end: the row in the middle of the view, or, for a
   * row taller than the view, the first of `words` it shows.
   */
  jumpTo(index: number, words: readonly string[] = []): void {
    this.atEnd = false;
    this.jumping = true;
    void tick().then(() => {
      if (!this.virt) return void (this.jumping = false);
      this.virt.scrollToIndex(index, {
        align: 'center',
        onSettled: (reached) => {
          this.jumping = false;
          if (reached) this.centreOn(index, words);
        },
      });
      this.updateEnd();
    });
  }

  private centreOn(index: number, words: readonly string[]): void {
    const el = this.el;
    const row = el?.querySelector<HTMLElement>(`[data-index="${index}"]`);
    if (!el || !row) return;
    const view = el.getBoundingClientRect();
    if (row.getBoundingClientRect().height <= view.height) return;
    const found = findText(row, words)?.getBoundingClientRect();
    if (!found) return;
    const shift = found.top + found.height / 2 - (view.top + view.height / 2);
    if (Math.abs(shift) > 1) el.scrollTop += shift;
    this.updateEnd();
  }

  /** The scroller's scroll event. */
  scrolled(): void {
    const el = this.el;
    if (!el) return;
    const height = this.height();
    const near = height - el.scrollTop - this.view() < NEAR_END;
    // Nor does the page's own: a list that grows shorter beneath the view (a reply that shrank)
    // pulls the view up with its end, and a card that comes in the same frame leaves that view
    // short of the new end by the card's height. The list's own corrections (a row above
    // measured again) scroll too, and must not unpin a reader who follows the answer.
    const shrank = this.lastHeight - height;
    const pulledUp = shrank > 0 && this.lastTop - el.scrollTop <= shrank + 1;
    if (near) this.atEnd = true;
    else if (!this.ownScroll && !pulledUp && el.scrollTop < this.lastTop - 1) this.atEnd = false;
    this.ownScroll = false;
    this.lastTop = el.scrollTop;
    this.lastHeight = height;
    if (this.atEnd && !near) void this.stickToEnd();
    this.endHidden = !near && !this.atEnd;
  }

  /** Measures a drawn row, and again whenever it changes size. */
  measure = (node: HTMLElement): void => {
    this.virt?.measureElement(node);
  };

  private keyOf(keys: readonly string[]): (i: number) => string | number {
    return (i) => keys[i] ?? i;
  }

  private refresh(): void {
    if (!this.virt) return;
    this.items = this.virt.getVirtualItems();
    this.totalSize = this.virt.getTotalSize();
  }

  // A row that grew (a streamed answer, a tool's step filled in) or a row more grows the list: a
  // reader at the end follows it before the change is drawn. The virtual list tells of it from
  // its own observer, having measured the rows, in the round in which the page laid them out:
  // the view is moved there and then, while that layout holds. The grown row already reaches
  // the new end (the scroller's extent is the rows' own), so nothing waits for the list's
  // height to be written; written after it, the move would make the page lay the list out again
  // at once, in every frame of a growing answer.
  private followGrowth(): void {
    const virt = this.virt;
    if (!virt) return;
    const total = virt.getTotalSize();
    if (total === this.measuredTotal) return;
    this.measuredTotal = total;
    if (this.atEnd) this.toEnd();
    else void tick().then(() => this.updateEnd());
  }

  // The list's height and the view's, as the virtual list has measured them. Where the list
  // follows, its sizes come from there and not from the scroller: read from the scroller right
  // after the rows were moved and sized, they would lay the page out once more, in every frame
  // of a streamed answer.
  private height(): number {
    return this.virt?.getTotalSize() ?? this.el?.scrollHeight ?? 0;
  }

  private view(): number {
    return this.virt?.scrollRect?.height ?? this.el?.clientHeight ?? 0;
  }

  private toEnd(view = this.view()): void {
    const el = this.el;
    if (!el) return;
    const end = Math.max(0, this.height() - view);
    // Only a move is written: the scroller takes it once the page has the list's new height.
    if (Math.abs((this.virt?.scrollOffset ?? -1) - end) > 1 || end !== this.lastEnd) {
      this.lastEnd = end;
      el.scrollTop = end;
    }
    this.endHidden = false;
  }

  // Once the page has the change, in the same frame: a later frame would show the change first
  // and the scroll after it.
  private async stickToEnd(): Promise<void> {
    if (this.sticking) return;
    this.sticking = true;
    await tick();
    this.sticking = false;
    this.toEnd();
  }

  private updateEnd(): void {
    const el = this.el;
    if (el) this.endHidden = this.height() - el.scrollTop - this.view() >= NEAR_END;
  }
}
