// Results that arrive later (a library chunk, a drawn diagram, a prepared figure) are kept here by
// key, so that rendering stays synchronous: a render asks for a result, gets it when it is ready
// or is told it is pending, and is rendered again once something settles.

export type Settled<T> =
  | { state: 'pending' }
  | { state: 'ok'; value: T }
  | { state: 'error'; error: unknown };

const listeners = new Set<() => void>();
let inflight = 0;
let idleWaiters: Array<() => void> = [];

/** Called whenever any awaited result settles. Returns the function that stops the calls. */
export function onSettle(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Counts `work` as awaited: renderers are told when it settles. */
export function trackWork(work: Promise<unknown>): void {
  inflight++;
  work.finally(() => {
    inflight--;
    for (const listener of [...listeners]) listener();
    if (inflight === 0) {
      const waiters = idleWaiters;
      idleWaiters = [];
      for (const wake of waiters) wake();
    }
  });
}

/** Resolves once nothing is being awaited any more. */
export function whenIdle(): Promise<void> {
  if (inflight === 0) return Promise.resolve();
  return new Promise((resolve) => idleWaiters.push(resolve));
}

export class AsyncCache<T> {
  private readonly entries = new Map<string, Settled<T>>();

  constructor(private readonly limit = 256) {}

  /** The result for `key`, starting its work the first time the key is asked for. */
  get(key: string, start: () => Promise<T>): Settled<T> {
    const known = this.entries.get(key);
    if (known) return known;
    const pending: Settled<T> = { state: 'pending' };
    this.entries.set(key, pending);
    let work: Promise<T>;
    try {
      work = start();
    } catch (error) {
      work = Promise.reject(error);
    }
    trackWork(
      work.then(
        (value) => this.settle(key, { state: 'ok', value }),
        (error: unknown) => this.settle(key, { state: 'error', error }),
      ),
    );
    return pending;
  }

  peek(key: string): Settled<T> | undefined {
    return this.entries.get(key);
  }

  private settle(key: string, result: Settled<T>): void {
    this.entries.set(key, result);
    // Drop the oldest settled results; a pending one stays until its answer is in.
    if (this.entries.size <= this.limit) return;
    for (const [old, entry] of this.entries) {
      if (this.entries.size <= this.limit) break;
      if (entry.state !== 'pending') this.entries.delete(old);
    }
  }
}

/** A module loaded with `import()` the first time it is needed. */
export function lazyModule<T>(load: () => Promise<T>): () => Settled<T> {
  const cache = new AsyncCache<T>(1);
  return () => cache.get('', load);
}

export function isIdle(): boolean {
  return inflight === 0;
}

// ---- work in slices ----------------------------------------------------------------------------
// Long rendering work is done a slice at a time: each slice runs the queued steps until its time
// budget is spent and then gives the page back (input, layout, paint) before the next slice.

/** A piece of work that does what it can before `deadline` and says whether any is left. */
export type Step = (deadline: number) => boolean;

const SLICE_MS = 12;
const steps: Step[] = [];
let slicePlanned = false;

const now = (): number => performance.now();

/** Runs `step` in the coming slices until it says it is done; asking again while queued does nothing. */
export function inSlices(step: Step): void {
  if (!steps.includes(step)) steps.push(step);
  planSlice();
}

/** A time budget for work done outside the slices (in a frame, say). */
export function deadlineIn(ms = SLICE_MS): number {
  return now() + ms;
}

export function pastDeadline(deadline: number): boolean {
  return now() >= deadline;
}

// What the page will have to style and lay out in its next frame grows with the elements made
// for it, not with the time taken to make them: the slices of one frame make at most about this
// many, and the next slice waits for the frame after.
const FRAME_ELEMENTS = 1500;
let frameElements = 0;
let frameCounted = false;
let countedSince = 0;

/** Counts elements made for the coming frame. */
export function madeElements(n: number): void {
  if (frameElements === 0) countedSince = now();
  frameElements += n;
  if (frameCounted || typeof requestAnimationFrame !== 'function') return;
  frameCounted = true;
  requestAnimationFrame(() => {
    frameCounted = false;
    frameElements = 0;
  });
}

/**
 * Whether the coming frame has as many new elements as it should lay out. A count older than
 * any frame is (where no frame came to end it: the page is hidden) counts no more.
 */
export function frameFull(): boolean {
  if (frameElements > 0 && now() - countedSince > 100) frameElements = 0;
  return frameElements >= FRAME_ELEMENTS;
}

function planSlice(): void {
  if (slicePlanned) return;
  slicePlanned = true;
  if (frameFull()) requestAnimationFrame(() => setTimeout(runSlice, 0));
  else setTimeout(runSlice, 0);
}

function runSlice(): void {
  slicePlanned = false;
  const deadline = now() + SLICE_MS;
  // Round robin: a step with work left goes to the back, so that one long message does not keep
  // the others (and what comes into view) waiting.
  while (steps.length > 0 && now() < deadline && !frameFull()) {
    const step = steps.shift()!;
    let more = false;
    try {
      more = step(deadline);
    } catch (error) {
      console.error(error);
    }
    if (more && !steps.includes(step)) steps.push(step);
  }
  if (steps.length > 0) planSlice();
}

// ---- work done once an element comes into view -------------------------------------------------
// Highlighting and typesetting wait until their element is near the view. A job says whether it
// is done; one that waits for a library (still loading) runs again once something settles.

export type ViewJob = () => boolean;

const jobs = new Map<Element, ViewJob>();
const due: Element[] = [];
const parked = new Set<Element>();
let observer: IntersectionObserver | null | undefined;

function viewObserver(): IntersectionObserver | null {
  if (observer !== undefined) return observer;
  observer =
    typeof IntersectionObserver === 'function'
      ? new IntersectionObserver(
          (entries) => {
            for (const entry of entries) {
              if (!entry.isIntersecting) continue;
              observer!.unobserve(entry.target);
              due.push(entry.target);
            }
            if (due.length > 0) inSlices(runDue);
          },
          { rootMargin: '600px 0px' },
        )
      : null;
  return observer;
}

function runJob(el: Element): void {
  const job = jobs.get(el);
  if (!job) return;
  if (!el.isConnected && viewObserver()) {
    // Removed meanwhile (a block being written is drawn anew each frame).
    jobs.delete(el);
    return;
  }
  if (job()) {
    jobs.delete(el);
    parked.delete(el);
  } else parked.add(el);
}

const runDue: Step = (deadline) => {
  while (due.length > 0) {
    runJob(due.shift()!);
    if (now() >= deadline || frameFull()) break;
  }
  return due.length > 0;
};

onSettle(() => {
  if (parked.size === 0) return;
  const waiting = [...parked];
  parked.clear();
  if (!viewObserver()) {
    for (const el of waiting) runJob(el);
    return;
  }
  due.push(...waiting);
  inSlices(runDue);
});

/**
 * Runs `job` once `el` comes near the view. Where the page cannot tell (no IntersectionObserver),
 * it runs at once.
 */
export function whenInView(el: Element, job: ViewJob): void {
  jobs.set(el, job);
  const io = viewObserver();
  if (io) io.observe(el);
  else runJob(el);
}

/** Forgets the jobs of `el`'s descendants that have not run: the element is gone. */
export function forgetInView(els: Iterable<Element>): void {
  for (const el of els) {
    if (!jobs.delete(el)) continue;
    parked.delete(el);
    observer?.unobserve(el);
  }
}

/** Whether any job waits to run (not one waiting to come into view). */
export function viewJobsDue(): boolean {
  return due.length > 0;
}
