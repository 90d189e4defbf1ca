// Attachment files that another device stored reach this one through sync as blobs in the sync
// container; the back end brings a shown conversation's missing ones down on request, a few
// per call. What its answer means for the page, and how calls are kept from piling up.
import type { SyncSetupState } from '../api/sync';

/** What one call did for one content hash. */
export type BlobStatus = 'cached' | 'fetched' | 'skipped' | 'gone';

const STATUSES: readonly string[] = ['cached', 'fetched', 'skipped', 'gone'];

/** The answer of a call as a map from content hash to status; malformed entries are left out. */
export function parseStatuses(answer: unknown): Record<string, BlobStatus> {
  const out: Record<string, BlobStatus> = {};
  if (!Array.isArray(answer)) return out;
  for (const e of answer) {
    if (!e || typeof e !== 'object') continue;
    const { content_hash: hash, status } = e as Record<string, unknown>;
    if (typeof hash === 'string' && hash && typeof status === 'string' && STATUSES.includes(status))
      out[hash] = status as BlobStatus;
  }
  return out;
}

export const anyFetched = (statuses: Record<string, BlobStatus>) => Object.values(statuses).includes('fetched');

/** Blobs come down only while this device syncs and holds the key. */
export function syncIsOn(s: Pick<SyncSetupState, 'enabled' | 'onboarded' | 'needs_passphrase'>): boolean {
  return s.enabled && s.onboarded && !s.needs_passphrase;
}

/** The small label an attachment wears when its file is not on this device, if any. */
export interface BlobNote {
  text: string;
  title: string;
  /** Another call may still bring it (this one's limits were reached). */
  retry: boolean;
}

/**
 * "skipped" is not here yet, "gone" cannot come; anything else (or no answer for the hash) is
 * as stored, and shows no label.
 */
export function blobNote(status: BlobStatus | undefined): BlobNote | null {
  if (status === 'skipped')
    return {
      text: 'Not on this device yet',
      title: 'This file is in the synced history but was not brought down yet: too many or too large files at once.',
      retry: true,
    };
  if (status === 'gone')
    return {
      text: 'Not on this device',
      title: 'This file could not be brought down from the synced history: it is missing there, too large, or unreadable.',
      retry: false,
    };
  return null;
}

export type Outcome = { ok: true; value: unknown } | { ok: false; error: unknown };

/**
 * Calls per conversation, one at a time: a request while one runs is kept (once, however many
 * come) and made when that one ends. An answer, or the kept request, for a conversation that is
 * no longer shown is dropped.
 */
export class FetchQueue {
  // Conversations with a call running, and whether another is wanted after it.
  private running = new Map<string, boolean>();

  constructor(
    private readonly call: (conversationId: string) => Promise<unknown>,
    private readonly shown: () => string | null,
    private readonly done: (conversationId: string, outcome: Outcome) => void,
  ) {}

  request(conversationId: string): void {
    if (this.running.has(conversationId)) {
      this.running.set(conversationId, true);
      return;
    }
    this.running.set(conversationId, false);
    void this.drain(conversationId);
  }

  private async drain(id: string): Promise<void> {
    try {
      do {
        this.running.set(id, false);
        let outcome: Outcome;
        try {
          outcome = { ok: true, value: await this.call(id) };
        } catch (error) {
          outcome = { ok: false, error };
        }
        if (this.shown() === id) this.done(id, outcome);
      } while (this.running.get(id) && this.shown() === id);
    } finally {
      this.running.delete(id);
    }
  }
}
