// The files, fetched pages and steps of the shown chat's messages, by message id. A message's
// stored files and fetched pages arrive while its turn runs: its resources are read again, once
// for all updates of the same moment.
import * as messagesApi from '../api/messages';
import type { Message, MessageResources } from '../api/types';
import { events } from '../events/router';
import { describe, log } from '../lib/log';
import { conversations } from './conversations.svelte';

class MessageResourcesStore {
  byId = $state<Record<string, MessageResources>>({});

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

  read(list: Message[]): Promise<void> {
    return this.readIds(list.map((m) => m.id));
  }

  async readIds(ids: string[]): Promise<void> {
    if (!ids.length) return;
    const read = ++this.reads;
    for (const m of ids) this.newestRead.set(m, read);
    try {
      const r = await messagesApi.getMessageResourcesBatch(ids);
      const fresh: typeof r = {};
      for (const [m, v] of Object.entries(r)) if (this.newestRead.get(m) === read) fresh[m] = v;
      this.byId = { ...this.byId, ...fresh };
    } catch (e) {
      log('warn', 'message resources: ' + describe(e));
    }
  }
}

export const resources = new MessageResourcesStore();
