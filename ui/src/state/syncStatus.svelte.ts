// What sync tells the page while it runs, wherever the user is: rows merged from another device
// are shown in place (the list, the models, the shown chat), a device that needs its passphrase
// is asked for it, and a failed pass is told once until the user puts it away.
import { getSyncSetupState, unlockSync, type SyncCommandError } from '../api/sync';
import { events } from '../events/router';
import { describe, log } from '../lib/log';
import { app } from './app.svelte';
import { branch } from './branch.svelte';
import { conversations } from './conversations.svelte';

class SyncStatus {
  /** Whether the unlock prompt is up: sync waits for the passphrase. */
  locked = $state(false);
  /** The refusal of the last unlock tried from the prompt. */
  unlockError = $state<string | null>(null);
  unlocking = $state(false);
  /** The text of the last failed pass, until the user puts it away or a pass merges. */
  error = $state<string | null>(null);
  /** Counts the changes of the device's sync state made here, for views that show it. */
  changes = $state(0);

  // A text the user put away is not shown again while the passes keep failing with it.
  private dismissedError: string | null = null;
  // Merges that arrive while the last one's reads run are taken in by one more round after it.
  private refreshing: Promise<void> | null = null;
  private again = false;

  constructor() {
    events.on('sync-merged', () => {
      // A pass that merged went through: whatever failed before is over.
      this.error = null;
      this.dismissedError = null;
      void this.refresh();
    });
    events.on('sync-locked', () => {
      this.locked = true;
    });
    events.on('sync-error', (_e, _p, raw) => {
      const text = typeof raw === 'string' && raw.trim() ? raw.trim() : 'the pass did not finish';
      if (text !== this.dismissedError) this.error = text;
    });
  }

  /**
   * The page as it starts: a device that syncs but holds no usable key is asked at once, as
   * the passes that would say so may have run before the page listened.
   */
  async check(): Promise<void> {
    try {
      const s = await getSyncSetupState();
      if (s.onboarded && s.enabled && s.needs_passphrase) this.locked = true;
    } catch (e) {
      log('warn', 'sync state: ' + describe(e));
    }
  }

  /** Reads again what a merge may have changed; a draft and a running reply are not touched. */
  refresh(): Promise<void> {
    if (this.refreshing) {
      this.again = true;
      return this.refreshing;
    }
    this.refreshing = (async () => {
      do {
        this.again = false;
        const shown = conversations.activeId;
        const reads: Promise<unknown>[] = [
          conversations.load().catch((e) => log('warn', 'conversations after sync: ' + describe(e))),
          app.loadModels().catch((e) => log('warn', 'models after sync: ' + describe(e))),
        ];
        // Only a chat already on screen: one still opening reads itself.
        if (shown && branch.loadedFor === shown)
          reads.push(branch.reload(shown).catch((e) => log('warn', 'chat after sync: ' + describe(e))));
        await Promise.all(reads);
      } while (this.again);
    })().finally(() => (this.refreshing = null));
    return this.refreshing;
  }

  async unlock(passphrase: string): Promise<boolean> {
    this.unlocking = true;
    this.unlockError = null;
    try {
      await unlockSync(passphrase);
      this.unlocked();
      return true;
    } catch (e) {
      const c = e as Partial<SyncCommandError> | null;
      this.unlockError = c && typeof c === 'object' && typeof c.message === 'string'
        ? (c.code === 'wrongPassphrase' ? 'That passphrase is wrong.' : c.message) : describe(e);
      return false;
    } finally {
      this.unlocking = false;
    }
  }

  /** Sync was unlocked (here or in the settings): the prompt goes. */
  unlocked(): void {
    this.locked = false;
    this.unlockError = null;
    this.changes++;
  }

  /** Puts the prompt away until sync asks again. */
  later(): void {
    this.locked = false;
    this.unlockError = null;
  }

  dismissError(): void {
    this.dismissedError = this.error;
    this.error = null;
  }
}

export const syncStatus = new SyncStatus();
