import * as api from '../api/conversations';
import type { Conversation } from '../api/types';
import { events } from '../events/router';
import { onEventsMissed } from '../events/resync';
import { describe, log } from '../lib/log';
import { app } from './app.svelte';
import { blobFetch } from './blobFetch.svelte';
import { liveTurns } from './liveTurns.svelte';

class Conversations {
  // Replaced as a whole on each change, never changed in place: a list of thousands of chats is
  // not made deeply reactive, chat by chat.
  list = $state.raw<Conversation[]>([]);
  activeId = $state<string | null>(null);
  loaded = $state(false);

  constructor() {
    events.on('conversation-updated', (_e, p) => {
      const id = p.conversation_id;
      const title = p.title;
      if (typeof id !== 'string' || typeof title !== 'string') return;
      this.list = this.list.map((c) => (c.id === id ? { ...c, title } : c));
    });
    // Titles and chats that came while the event stream was down too long.
    onEventsMissed(() => {
      if (this.loaded) void this.load().catch((e) => log('warn', 'chats after missed events: ' + describe(e)));
    });
  }

  // Found by id, so that a change of the chosen chat does not go through the whole list.
  private byId = $derived(new Map(this.list.map((c) => [c.id, c])));

  get active(): Conversation | null {
    return this.activeId === null ? null : this.byId.get(this.activeId) ?? null;
  }

  async load(): Promise<void> {
    const list = await api.listConversations();
    // The answer of thousands of chats is read in a task of its own, and the list drawn from it
    // in the next: the page is not held for both in one.
    await new Promise((resolve) => setTimeout(resolve, 0));
    this.list = list;
    this.loaded = true;
  }

  select(id: string | null): void {
    this.show(id);
  }

  // Every change of the shown conversation goes through here: its attachment files that only
  // sync holds are asked for as it is shown, and it is the one a reload opens.
  private show(id: string | null): void {
    this.activeId = id;
    app.rememberChat(id);
    blobFetch.show(id);
  }

  /** A chat the page has just made, shown at once. */
  add(c: Conversation): void {
    this.list = [c, ...this.list.filter((x) => x.id !== c.id)];
    this.show(c.id);
  }

  async rename(id: string, title: string): Promise<void> {
    const c = await api.updateConversation(id, title);
    this.list = this.list.map((x) => (x.id === id ? { ...x, ...c } : x));
  }

  /** A running turn is cancelled by the back end with no event that says so: its state goes here. */
  /** A title from the small model, stored by the interface. */
  async retitle(id: string): Promise<void> {
    const title = (await api.generateTitle(id)).trim();
    if (title) await this.rename(id, title);
  }

  async remove(id: string): Promise<void> {
    await api.deleteConversation(id);
    liveTurns.drop(id);
    this.list = this.list.filter((x) => x.id !== id);
    if (this.activeId === id) this.show(null);
  }

  async fork(id: string, messageId: string): Promise<Conversation> {
    const c = await api.forkConversation(id, messageId);
    this.list = [c, ...this.list];
    this.show(c.id);
    return c;
  }

  /**
   * A new chat of a chat's shown branch as a whole. The list's reading of the chat may be older
   * than its newest message (one sent since, or written in the background), so the branch's tip
   * is asked for as the fork is made.
   */
  async forkWhole(id: string): Promise<Conversation | null> {
    const leaf = (await api.getConversation(id))?.active_message_id;
    return leaf ? this.fork(id, leaf) : null;
  }

  /** The tip of a chat's shown branch, as the chat's latest reading found it. */
  setLeaf(id: string, leaf: string | undefined): void {
    if (this.byId.get(id)?.active_message_id === leaf) return;
    this.list = this.list.map((x) => (x.id === id ? { ...x, active_message_id: leaf } : x));
  }

  /** A conversation moved up by a new message. */
  touch(id: string): void {
    const now = new Date().toISOString();
    this.list = this.list.map((x) => (x.id === id ? { ...x, updated_at: now } : x));
  }
}

export const conversations = new Conversations();
