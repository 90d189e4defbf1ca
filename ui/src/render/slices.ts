// The slice scheduler: a renderer's work is done at the next frame, or now, as much as fits in a
// slice of time, and the rest in the coming slices (lazy.ts), the page getting its turn between
// them. It also keeps the waiting blocks to render again once something they wait for arrives.
import { deadlineIn, inSlices, pastDeadline } from './lazy';
import type { Frozen } from './shown';

const nextFrame: (run: () => void) => () => void =
  typeof requestAnimationFrame === 'function'
    ? (run) => {
        const id = requestAnimationFrame(run);
        return () => cancelAnimationFrame(id);
      }
    : (run) => {
        const id = setTimeout(run, 16);
        return () => clearTimeout(id);
      };

export class Slices {
  private cancelFrame: (() => void) | null = null;

  /** `work` does what it can before the deadline; `hasWork` tells whether any is left; `alive` until the renderer goes. */
  constructor(
    private readonly work: (deadline: number) => void,
    private readonly hasWork: () => boolean,
    private readonly alive: () => boolean,
  ) {}

  /** The work is done at the next frame (at most once per frame). */
  schedule(): void {
    if (this.cancelFrame || !this.alive()) return;
    this.cancelFrame = nextFrame(() => {
      this.cancelFrame = null;
      this.now();
    });
  }

  /** Does as much as fits in a slice now, and the rest in the coming slices. */
  now(): void {
    this.cancel();
    this.work(deadlineIn());
    if (this.hasWork()) inSlices(this.step);
  }

  cancel(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
  }

  private readonly step = (deadline: number): boolean => {
    if (!this.alive()) return false;
    this.work(deadline);
    return this.hasWork();
  };
}

/**
 * Finished blocks waiting for something (a library chunk, a diagram). Everything that waited on a
 * library is ready at once when it comes (every formula of the answer so far when the formula
 * renderer loads): they are rendered again a slice at a time, in order.
 */
export class Waiting {
  readonly blocks = new Set<Frozen>();
  // The waiting blocks to render again, once something they may wait for has arrived.
  private retry: Frozen[] = [];
  private retried = 0;
  private due = false;

  /** Something they may wait for has arrived: they are all rendered again. */
  arrived(): void {
    if (this.blocks.size > 0) this.due = true;
  }

  /** Blocks left to render again in the coming slices. */
  hasWork(): boolean {
    return this.retried < this.retry.length;
  }

  /** Renders the blocks still waiting again with `again`, in order, until the deadline. */
  retryUntil(deadline: number, again: (block: Frozen) => void): void {
    if (this.due) {
      this.due = false;
      this.retry = [...this.blocks];
      this.retried = 0;
    }
    while (this.retried < this.retry.length && !pastDeadline(deadline)) {
      const block = this.retry[this.retried++];
      if (this.blocks.has(block) && !block.away) again(block);
    }
  }

  clear(): void {
    this.blocks.clear();
    this.retry = [];
    this.retried = 0;
  }
}
