// The shown chat's own settings, one row for the whole page: the tools panel, the settings form,
// a review notice and the next turn all read it here and change it through here, so what one of
// them changes the others show at once. The row is read from the back end the first time it is
// asked for after the chat is shown, and again only when a sync brought other devices' changes.
import {
  deleteConversationSettings, getConversationSettings, resetConversationToolsToGlobal, updateConversationSettings,
  type UpdateConversationSettingsRequest,
} from '../api/conversations';
import type { ConversationSettings } from '../api/types';
import { events } from '../events/router';
import { describe, log } from '../lib/log';

/** The chat a change is for: its id, or '' with the way to make the chat not made yet. */
export type ChatTarget = { id: string; ensure?: () => Promise<string> };

class ChatSettingsStore {
  /** The chat whose row is held ('' for the chat not made yet: the defaults), or null for none. */
  chatId = $state<string | null>(null);
  /** The held row; null until it is read. */
  settings = $state.raw<ConversationSettings | null>(null);

  // The read or write whose answer is to be held, and a count that tells the newest one: an
  // answer to an older call, or to a call for a chat no longer shown, is not held.
  private pending: Promise<ConversationSettings> | null = null;
  private calls = 0;
  // A change made for the chat not made yet: the chat it makes keeps the row shown meanwhile.
  private making = 0;

  constructor() {
    events.on('sync-merged', () => {
      const id = this.chatId;
      // A change on its way answers the row as it then stands.
      if (id === null || !this.settings || this.pending) return;
      this.hold(id, () => getConversationSettings(id)).catch((e) => log('warn', 'chat settings after sync: ' + describe(e)));
    });
  }

  /** The chat now shown: another chat's row is let go. */
  show(id: string | null): void {
    if (id === this.chatId) return;
    // The chat a change of the chat not made yet is making becomes it: its answer is on the way.
    const adopted = this.chatId === '' && this.making > 0 && id !== null;
    this.chatId = id;
    if (adopted) return;
    this.settings = null;
    this.pending = null;
    this.calls++;
  }

  /** The settings of chat `id` (shown from now on): the held row, read only when none is held. */
  of(id: string): Promise<ConversationSettings> {
    this.show(id);
    if (this.settings) return Promise.resolve(this.settings);
    return this.pending ?? this.hold(id, () => getConversationSettings(id));
  }

  /** Stores a change of the chat's settings (making the chat first when it is not made yet). */
  update(to: ChatTarget, req: UpdateConversationSettingsRequest): Promise<ConversationSettings> {
    return this.change(to, (id) => updateConversationSettings(id, req));
  }

  /** The chat's tools and skills set back to those enabled in the settings. */
  resetTools(to: ChatTarget): Promise<ConversationSettings> {
    return this.change(to, (id) => resetConversationToolsToGlobal(id));
  }

  /** The chat's own settings dropped (its tools with them): the defaults then in force. */
  drop(id: string): Promise<ConversationSettings> {
    return this.hold(id, async () => {
      if (id) await deleteConversationSettings(id);
      return getConversationSettings(id);
    });
  }

  private async change(to: ChatTarget, write: (id: string) => Promise<ConversationSettings>): Promise<ConversationSettings> {
    if (to.id) return this.hold(to.id, () => write(to.id));
    if (!to.ensure) throw 'This chat is not made yet.';
    this.making++;
    try {
      const id = await to.ensure();
      return await this.hold(id, () => write(id));
    } finally {
      this.making--;
    }
  }

  private hold(id: string, call: () => Promise<ConversationSettings>): Promise<ConversationSettings> {
    this.show(id);
    const mine = ++this.calls;
    const done = call().then((s) => {
      if (mine === this.calls) {
        this.chatId = id;
        this.settings = s;
      }
      return s;
    }).finally(() => {
      if (this.pending === done) this.pending = null;
    });
    this.pending = done;
    return done;
  }
}

export const chatSettings = new ChatSettingsStore();
