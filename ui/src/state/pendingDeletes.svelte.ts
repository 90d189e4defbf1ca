// A conversation's delete cannot be taken back by the back end: it blanks the rows at once. So
// the delete waits out a short undo window here first; the chat is only hidden meanwhile. A
// page closed within the window still deletes: at once as it goes, and, should that call not
// get out, from the list kept in the page's storage when the page starts again.
import { stopGeneration } from '../api/chat';
import type { Conversation } from '../api/types';
import { quotedName } from '../lib/bidi';
import type { Confirmer } from '../lib/confirm.svelte';
import { describe, log } from '../lib/log';
import { conversations } from './conversations.svelte';
import { liveTurns } from './liveTurns.svelte';

export const UNDO_MS = 6000;
const KEY = 'quillmere.pendingDeletes';

export interface PendingDelete {
  conversation: Conversation;
  wasActive: boolean;
}

class PendingDeletes {
  /** The deletes waiting out their window, oldest first. */
  list = $state<PendingDelete[]>([]);
  /** A delete that failed once carried out. */
  error = $state<string | null>(null);
  private timers = new Map<string, number>();
  private started = false;

  /** Carries out the deletes a closed page left, and those pending when this page goes. */
  start(): void {
    if (this.started) return;
    this.started = true;
    for (const id of this.stored()) void this.commit(id);
    window.addEventListener('pagehide', () => {
      for (const id of [...this.timers.keys()]) void this.commit(id);
    });
  }

  hides(id: string): boolean {
    return this.stored().includes(id);
  }

  /**
   * Hides `c` now and deletes it once the window has passed. An answer it is writing stops at
   * once: a chat the user deleted does not go on calling the model and running tools meanwhile.
   */
  schedule(c: Conversation): void {
    if (liveTurns.running(c.id)) void stopGeneration(c.id).catch((e) => log('warn', 'stop: ' + describe(e)));
    const wasActive = conversations.activeId === c.id;
    if (wasActive) conversations.select(null);
    this.store([...this.stored().filter((x) => x !== c.id), c.id]);
    this.list = [...this.list.filter((p) => p.conversation.id !== c.id), { conversation: c, wasActive }];
    this.timers.set(c.id, window.setTimeout(() => void this.commit(c.id), UNDO_MS));
  }

  /** Asks `confirmer` whether `c` goes, and schedules its delete when it does; true then. */
  async confirm(c: Conversation, confirmer: Confirmer): Promise<boolean> {
    const ok = await confirmer.ask({
      title: `Delete “${quotedName(c.title || 'New chat')}”?`,
      message: 'Its messages and settings go with it. You can undo this for a few seconds.',
      confirmLabel: 'Delete', danger: true,
    });
    if (ok) this.schedule(c);
    return ok;
  }

  /** The chat comes back as it was, opened again if it was open. */
  undo(id: string): void {
    const p = this.list.find((x) => x.conversation.id === id);
    if (!p || !this.timers.has(id)) return;
    clearTimeout(this.timers.get(id));
    this.timers.delete(id);
    this.store(this.stored().filter((x) => x !== id));
    this.list = this.list.filter((x) => x !== p);
    if (p.wasActive) conversations.select(id);
  }

  private async commit(id: string): Promise<void> {
    clearTimeout(this.timers.get(id));
    this.timers.delete(id);
    this.list = this.list.filter((x) => x.conversation.id !== id);
    try {
      await conversations.remove(id);
      this.store(this.stored().filter((x) => x !== id));
    } catch (e) {
      // Shown again: the delete did not happen.
      this.store(this.stored().filter((x) => x !== id));
      this.error = describe(e);
      log('warn', 'delete conversation: ' + this.error);
    }
  }

  // The ids are also the state the list filters on, so the list follows each change.
  private ids = $state<string[]>(readStored());
  private stored(): string[] {
    return this.ids;
  }
  private store(ids: string[]): void {
    this.ids = ids;
    try {
      if (ids.length) localStorage.setItem(KEY, JSON.stringify(ids));
      else localStorage.removeItem(KEY);
    } catch {
      // Without storage, a page closed in the window deletes only through its last call.
    }
  }
}

function readStored(): string[] {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export const pendingDeletes = new PendingDeletes();
