// The files, fetched pages and steps of the shown chat's messages, by message id. A message's
// stored files and fetched pages arrive while its turn runs: its resources are read again, once
// for all updates of the same moment. Only the shown chat's are held: another chat opened drops
// them, so that a page open for a day holds no more than its one chat's.
import { SvelteMap } from 'svelte/reactivity';
import * as messagesApi from '../api/messages';
import type { Message, MessageResources } from '../api/types';
import { events } from '../events/router';
import { describe, log } from '../lib/log';
import { conversations } from './conversations.svelte';

class MessageResourcesStore {
  // Each message's entry is set on its own: a read changes the rows it read, and no other row
  // (nor a copy of the whole map) is made.
  private readonly held = new SvelteMap<string, MessageResources>();
  // The chat the held resources are of.
  private heldFor: string | null = null;

  // A message's resources read twice at once (a page load and a reload after files came down)
  // may answer out of order: only the newest read of each message is kept.
  private reads = 0;
  private newestRead = new Map<string, number>();

  constructor() {
    const pending = new Set<string>();
    events.on('attachment-update', (_e, p) => {
      if (p.conversation_id !== conversations.activeId || typeof p.message_id !== 'string') return;
      if (!pending.size) queueMicrotask(() => {
        const ids = [...pending];
        pending.clear();
        void this.readIds(ids);
      });
      pending.add(p.message_id);
    });
  }

  /** Message `id`'s resources, when they are of the shown chat and have been read. */
  of(id: string): MessageResources | undefined {
    return this.held.get(id);
  }

  /** How many messages' resources are held (the shown chat's). */
  get size(): number {
    return this.held.size;
  }

  read(list: Message[]): Promise<void> {
    return this.readIds(list.map((m) => m.id));
  }

  /** Reads the resources of messages `ids` of the shown chat. */
  async readIds(ids: string[]): Promise<void> {
    const chat = conversations.activeId;
    if (!ids.length || !chat) return;
    this.show(chat);
    const read = ++this.reads;
    for (const m of ids) this.newestRead.set(m, read);
    try {
      const r = await messagesApi.getMessageResourcesBatch(ids);
      if (this.heldFor !== chat || conversations.activeId !== chat) return;
      for (const [m, v] of Object.entries(r)) {
        if (this.newestRead.get(m) !== read) continue;
        this.newestRead.delete(m);
        this.held.set(m, v);
      }
    } catch (e) {
      log('warn', 'message resources: ' + describe(e));
    }
  }

  /** Chat `chat` is shown: another chat's resources, and its reads still under way, are let go. */
  show(chat: string | null): void {
    if (this.heldFor === chat) return;
    this.heldFor = chat;
    this.held.clear();
    this.newestRead.clear();
  }
}

export const resources = new MessageResourcesStore();
