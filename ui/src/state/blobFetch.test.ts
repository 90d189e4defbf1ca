import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

// The back end as the page reaches it: the sync state and the fetch are answered by the test.
const backend = vi.hoisted(() => ({
  sync: { enabled: true, onboarded: true, needs_passphrase: false } as Record<string, unknown>,
  fetch: (_id: string): Promise<unknown> => Promise.resolve([]),
  calls: [] as { command: string; args: Record<string, unknown> }[],
}));
vi.mock('../bridge/bridge', () => ({
  bridgeKind: () => 'headless',
  listen: () => {},
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    if (command === 'get_sync_setup_state' || command === 'fetch_conversation_blobs') backend.calls.push({ command, args });
    if (command === 'get_sync_setup_state') return backend.sync;
    if (command === 'fetch_conversation_blobs') return backend.fetch(args.conversationId as string);
    return null; // the page's own log lines
  },
}));

import { events } from '../events/router';
import { blobFetch } from './blobFetch.svelte';
import { blobNote, FetchQueue, parseStatuses, syncIsOn, type Outcome } from './blobFetch';

/** A promise the test settles. */
function deferred<T = unknown>() {
  let resolve!: (v: T) => void, reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}
const settle = () => new Promise((r) => setTimeout(r, 0));
const HASH_A = 'a'.repeat(64);
const HASH_B = 'b'.repeat(64);

describe('the queue of calls', () => {
  function harness(shown: { id: string | null }) {
    const pending: { id: string; d: ReturnType<typeof deferred> }[] = [];
    let inFlight = 0, most = 0;
    const done: [string, Outcome][] = [];
    const q = new FetchQueue(
      (id) => {
        const d = deferred();
        pending.push({ id, d });
        most = Math.max(most, ++inFlight);
        return d.promise.finally(() => inFlight--);
      },
      () => shown.id,
      (id, o) => done.push([id, o]),
    );
    return { q, pending, done, most: () => most };
  }

  test('requests during a call make one more call after it, never two at once', async () => {
    const shown = { id: 'c1' as string | null };
    const h = harness(shown);
    h.q.request('c1');
    h.q.request('c1');
    h.q.request('c1');
    h.q.request('c1');
    expect(h.pending.length).toBe(1);
    h.pending[0].d.resolve(['first']);
    await settle();
    expect(h.pending.length).toBe(2);
    h.q.request('c1');  // while the second runs: kept for a third
    h.pending[1].d.resolve(['second']);
    await settle();
    expect(h.pending.length).toBe(3);
    h.pending[2].d.resolve(['third']);
    await settle();
    expect(h.most()).toBe(1);
    expect(h.done).toEqual([
      ['c1', { ok: true, value: ['first'] }],
      ['c1', { ok: true, value: ['second'] }],
      ['c1', { ok: true, value: ['third'] }],
    ]);
    // Idle again: the next request calls at once.
    h.q.request('c1');
    expect(h.pending.length).toBe(4);
  });

  test('the answer and the kept request of a conversation no longer shown are dropped', async () => {
    const shown = { id: 'c1' as string | null };
    const h = harness(shown);
    h.q.request('c1');
    h.q.request('c1');
    shown.id = 'c2';
    h.q.request('c2');
    h.pending[0].d.resolve(['for c1']);
    h.pending[1].d.reject('c2 failed');
    await settle();
    expect(h.done).toEqual([['c2', { ok: false, error: 'c2 failed' }]]);
    expect(h.pending.map((p) => p.id)).toEqual(['c1', 'c2']);
    // Shown again later, it is asked for afresh.
    shown.id = 'c1';
    h.q.request('c1');
    expect(h.pending.map((p) => p.id)).toEqual(['c1', 'c2', 'c1']);
  });

  test('a conversation shown again while its call runs gets that answer and the kept call', async () => {
    const shown = { id: 'c1' as string | null };
    const h = harness(shown);
    h.q.request('c1');
    shown.id = 'c2';
    shown.id = 'c1';
    h.q.request('c1');
    h.pending[0].d.resolve(['one']);
    await settle();
    expect(h.done).toEqual([['c1', { ok: true, value: ['one'] }]]);
    expect(h.pending.length).toBe(2);
  });
});

describe('what an answer means', () => {
  test('statuses are read by hash; entries of another shape are left out', () => {
    expect(parseStatuses([
      { content_hash: HASH_A, status: 'fetched' },
      { content_hash: HASH_B, status: 'skipped' },
      { content_hash: 'c', status: 'cached' },
      { content_hash: 'd', status: 'gone' },
      { content_hash: 'e', status: 'lost' },
      { content_hash: '', status: 'gone' },
      { status: 'gone' },
      null,
      'f',
    ])).toEqual({ [HASH_A]: 'fetched', [HASH_B]: 'skipped', c: 'cached', d: 'gone' });
    expect(parseStatuses({ content_hash: HASH_A, status: 'gone' })).toEqual({});
    expect(parseStatuses(null)).toEqual({});
  });

  test.each([
    ['skipped', 'Not on this device yet', true],
    ['gone', 'Not on this device', false],
    ['fetched', null, false],
    ['cached', null, false],
    [undefined, null, false],
  ] as const)('%s shows %s', (status, text, retry) => {
    const note = blobNote(status);
    expect(note?.text ?? null).toBe(text);
    expect(note?.retry ?? false).toBe(retry);
  });

  test.each([
    [{ enabled: true, onboarded: true, needs_passphrase: false }, true],
    [{ enabled: true, onboarded: true, needs_passphrase: true }, false],
    [{ enabled: false, onboarded: true, needs_passphrase: false }, false],
    [{ enabled: true, onboarded: false, needs_passphrase: false }, false],
  ])('sync state %o fetches: %s', (s, on) => expect(syncIsOn(s)).toBe(on));
});

describe('the shown conversation', () => {
  const fetches = () => backend.calls.filter((c) => c.command === 'fetch_conversation_blobs').map((c) => c.args.conversationId);
  let fetched: string[];
  let off: () => void;

  beforeEach(async () => {
    blobFetch.show(null);
    backend.sync = { enabled: true, onboarded: true, needs_passphrase: false };
    backend.fetch = () => Promise.resolve([]);
    await blobFetch.refreshSync();
    await settle();
    backend.calls = [];
    fetched = [];
    off = blobFetch.onFetched((id) => fetched.push(id));
  });
  afterEach(() => off());

  test('each showing asks, and each merge asks again for the one shown', async () => {
    blobFetch.show('c1');
    await settle();
    blobFetch.show('c1');  // still shown: no new call
    events.dispatch('sync-merged', null);
    await settle();
    blobFetch.show('c2');
    blobFetch.show(null);
    events.dispatch('sync-merged', null);
    await settle();
    expect(fetches()).toEqual(['c1', 'c1', 'c2']);
  });

  test('merges during a call make one more call, not one each', async () => {
    const first = deferred();
    backend.fetch = () => first.promise;
    blobFetch.show('c1');
    await settle();
    expect(blobFetch.busy).toBe(true);
    backend.fetch = () => Promise.resolve([{ content_hash: HASH_A, status: 'cached' }]);
    for (let i = 0; i < 3; i++) events.dispatch('sync-merged', null);
    await settle();
    expect(fetches()).toEqual(['c1']);
    first.resolve([{ content_hash: HASH_A, status: 'skipped' }]);
    await settle();
    expect(fetches()).toEqual(['c1', 'c1']);
    expect(blobFetch.statusOf(HASH_A)).toBe('cached');
    expect(blobFetch.busy).toBe(false);
  });

  test('a call that brought files down tells the page; one that did not stays quiet', async () => {
    backend.fetch = () => Promise.resolve([{ content_hash: HASH_A, status: 'cached' }, { content_hash: HASH_B, status: 'gone' }]);
    blobFetch.show('c1');
    await settle();
    expect(fetched).toEqual([]);
    const round = blobFetch.fetchedRound;
    backend.fetch = () => Promise.resolve([{ content_hash: HASH_A, status: 'cached' }, { content_hash: HASH_B, status: 'fetched' }]);
    blobFetch.retry();
    await settle();
    expect(fetched).toEqual(['c1']);
    expect(blobFetch.fetchedRound).toBe(round + 1);
    expect(blobFetch.statusOf(HASH_B)).toBe('fetched');
  });

  test('the answer for a conversation left meanwhile is not shown', async () => {
    const slow = deferred();
    backend.fetch = (id) => (id === 'c1' ? slow.promise : Promise.resolve([{ content_hash: HASH_B, status: 'gone' }]));
    blobFetch.show('c1');
    await settle();
    blobFetch.show('c2');
    await settle();
    slow.resolve([{ content_hash: HASH_A, status: 'fetched' }]);
    await settle();
    expect(blobFetch.statuses).toEqual({ [HASH_B]: 'gone' });
    expect(fetched).toEqual([]);
  });

  test('an error is told once: the same text again after it was put away stays away', async () => {
    backend.fetch = () => Promise.reject('sync engine poisoned');
    blobFetch.show('c1');
    await settle();
    expect(blobFetch.error).toBe('sync engine poisoned');
    blobFetch.dismissError();
    events.dispatch('sync-merged', null);
    await settle();
    expect(blobFetch.error).toBeNull();
    backend.fetch = () => Promise.reject('provision /data/attachments/files: No space left on device');
    events.dispatch('sync-merged', null);
    await settle();
    expect(blobFetch.error).toBe('provision /data/attachments/files: No space left on device');
    backend.fetch = () => Promise.resolve([]);
    events.dispatch('sync-merged', null);
    await settle();
    expect(blobFetch.error).toBeNull();
  });

  test('nothing is asked while sync is off or locked; the lock is read again when sync reports it', async () => {
    backend.sync = { enabled: false, onboarded: true, needs_passphrase: false };
    await blobFetch.refreshSync();
    blobFetch.show('c1');
    await settle();
    expect(fetches()).toEqual([]);

    backend.sync = { enabled: true, onboarded: true, needs_passphrase: false };
    await blobFetch.refreshSync();  // as when the settings close
    await settle();
    expect(fetches()).toEqual(['c1']);

    backend.sync = { enabled: true, onboarded: true, needs_passphrase: true };
    events.dispatch('sync-locked', null);
    await settle();
    blobFetch.retry();
    await settle();
    expect(fetches()).toEqual(['c1']);
  });
});
