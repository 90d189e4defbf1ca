// The shown conversation's attachment files brought down from sync: asked for each time a
// conversation is shown and again after each merge while it is, with what each file's last
// answer was and the one error worth telling.
import { fetchConversationBlobs } from '../api/attachments';
import { getSyncSetupState } from '../api/sync';
import { events } from '../events/router';
import { describe, log } from '../lib/log';
import { anyFetched, FetchQueue, parseStatuses, syncIsOn, type BlobStatus, type Outcome } from './blobFetch';

class BlobFetch {
  /** The last answer for the shown conversation, by content hash. */
  statuses = $state<Record<string, BlobStatus>>({});
  /** Counts the calls that brought files down, so that images that failed to load try again. */
  fetchedRound = $state(0);
  /** The last call's error, until a call succeeds or the user puts it away. */
  error = $state<string | null>(null);

  private shownId = $state<string | null>(null);
  // Calls running, by conversation.
  private calling = $state<Record<string, number>>({});
  // Unknown until read; read again when sync says something changed or the settings close.
  private syncOn: boolean | null = null;
  private reading: Promise<void> | null = null;
  // An error the user put away is not shown again while it stays the same.
  private dismissed: string | null = null;
  private fetchedListeners = new Set<(conversationId: string) => void>();
  private queue = new FetchQueue((id) => this.call(id), () => this.shownId, (id, o) => this.apply(id, o));

  constructor() {
    // A merge may bring rows whose files are still in the container only.
    events.on('sync-merged', () => {
      this.syncOn = true;
      this.kick();
    });
    // A device that lost its key fetches nothing until it is unlocked again.
    events.on('sync-locked', () => void this.refreshSync());
  }

  /** The conversation the page now shows, or none. */
  show(conversationId: string | null): void {
    if (conversationId === this.shownId) return;
    this.shownId = conversationId;
    this.statuses = {};
    this.error = null;
    this.kick();
  }

  /** Asks again for the shown conversation (the files a call's limits left). */
  retry(): void {
    this.kick();
  }

  /** Whether a call for the shown conversation runs now. */
  get busy(): boolean {
    return !!this.shownId && (this.calling[this.shownId] ?? 0) > 0;
  }

  statusOf(hash: string | null | undefined): BlobStatus | undefined {
    return hash ? this.statuses[hash] : undefined;
  }

  dismissError(): void {
    this.dismissed = this.error;
    this.error = null;
  }

  /** Called after a call that brought files down, while its conversation is shown. */
  onFetched(handler: (conversationId: string) => void): () => void {
    this.fetchedListeners.add(handler);
    return () => this.fetchedListeners.delete(handler);
  }

  /** Reads whether this device syncs (at the first showing, and when the settings close). */
  refreshSync(): Promise<void> {
    this.reading ??= getSyncSetupState()
      .then(
        (s) => {
          this.syncOn = syncIsOn(s);
        },
        (e) => {
          this.syncOn = false;
          log('warn', 'sync state for attachment files: ' + describe(e));
        },
      )
      .finally(() => {
        this.reading = null;
        this.kick();
      });
    return this.reading;
  }

  private async call(id: string): Promise<unknown> {
    this.calling[id] = (this.calling[id] ?? 0) + 1;
    try {
      return await fetchConversationBlobs(id);
    } finally {
      if (--this.calling[id] === 0) delete this.calling[id];
    }
  }

  private kick(): void {
    const id = this.shownId;
    if (!id || this.reading) return;
    if (this.syncOn === null) void this.refreshSync();
    else if (this.syncOn) this.queue.request(id);
  }

  private apply(id: string, outcome: Outcome): void {
    if (!outcome.ok) {
      const text = describe(outcome.error);
      if (text !== this.dismissed && text !== this.error) {
        log('warn', 'attachment files from sync: ' + text);
        this.error = text;
      }
      return;
    }
    const statuses = parseStatuses(outcome.value);
    this.statuses = statuses;
    this.error = null;
    this.dismissed = null;
    if (!anyFetched(statuses)) return;
    this.fetchedRound++;
    for (const h of this.fetchedListeners) h(id);
  }
}

export const blobFetch = new BlobFetch();
