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
