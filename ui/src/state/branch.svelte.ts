// The shown chat's branch as stored: its messages, read a page at a time from the newest, its
// branch points, where the list is to show it, and the changes made to it (another version, a
// deletion, clearing). A send and its turn come in through conversation.svelte.ts.
import * as messagesApi from '../api/messages';
import type { Message, SiblingGroup } from '../api/types';
import { onEventsMissed } from '../events/resync';
import { describe, log } from '../lib/log';
import { blobFetch } from './blobFetch.svelte';
import { chatError } from './chatError.svelte';
import { PAGE, withSavedReply } from './conversation';
import { conversations } from './conversations.svelte';
import { resources } from './messageResources.svelte';

/**
 * Where the list is to show the branch: its end, or a message a search found, with the words
 * it matched. A new value each time, so that the list goes there once for each.
 */
export type Place = { at: 'end' } | { at: 'message'; id: string; words: readonly string[] };

// Pages as large as a search's hit may lie far back in a long chat: read in few steps.
const TARGET_PAGE = 500;

class Branch {
  // Changed only here, by what happens to the branch (the methods below): the rest of the page
  // reads them.
  #messages = $state<Message[]>([]);
  #hasOlder = $state(false);
  #groups = $state<SiblingGroup[]>([]);
  #loadedFor = $state<string | null>(null);
  #place = $state.raw<Place>({ at: 'end' });

  get messages(): Message[] { return this.#messages; }
  get hasOlder(): boolean { return this.#hasOlder; }
  get groups(): SiblingGroup[] { return this.#groups; }
  /** The chat whose branch is held. */
  get loadedFor(): string | null { return this.#loadedFor; }
  get place(): Place { return this.#place; }

  // The newest page being read, for whoever needs the branch's end before it is shown.
  private reading: { id: string; page: Promise<Message[]> } | null = null;
  /** The message a search hit opens its chat at, until its page is loaded. */
  private target: { conversationId: string; messageId: string; words: readonly string[] } | null = null;
  private loadingOlder = false;

  constructor() {
    // Files brought down from sync: the shown messages' resources are read again.
    blobFetch.onFetched((c) => {
      if (c === conversations.activeId) void resources.read(this.#messages);
    });
    // Messages saved while the event stream was down too long for the events to come after it.
    onEventsMissed(() => {
      const id = conversations.activeId;
      if (id && this.#loadedFor === id) void this.reload(id).catch((e) => log('warn', 'chat after missed events: ' + describe(e)));
    });
  }

  /** The list shows the branch's end from now on. */
  follow(): void {
    this.#place = { at: 'end' };
  }

  /** Chat `id`'s branch, read unless it is held; none for null. */
  show(id: string | null): void {
    resources.show(id);
    if (!id) {
      this.#messages = [];
      this.#groups = [];
      this.#loadedFor = null;
      return;
    }
    if (this.#loadedFor === id) return;
    this.#messages = [];
    void this.reload(id).catch((e) => (chatError.text = describe(e)));
  }

  /** The newest messages of chat `id`'s branch: those held, else the page being read, else read now. */
  newest(id: string): Promise<Message[]> {
    if (this.#loadedFor === id) return Promise.resolve(this.#messages);
    if (this.reading?.id === id) return this.reading.page;
    return messagesApi.listMessages(id, 2);
  }

  /** Chat `id` was just made: its branch is empty, with nothing to read. */
  made(id: string): void {
    this.#loadedFor = id;
    this.#messages = [];
    this.#groups = [];
    this.#hasOlder = false;
  }

  /** Shows chat `conversationId` at its message `messageId`, loading the pages back to it. */
  openAt(conversationId: string, messageId: string, words: readonly string[] = []): void {
    this.target = { conversationId, messageId, words };
    if (conversations.activeId === conversationId && this.#loadedFor === conversationId) void this.reachTarget(conversationId);
    else conversations.select(conversationId);
  }

  /** The newest page of chat `id`, shown from its end, then its branch points and resources. */
  async reload(id: string): Promise<void> {
    // The branch switchers come from every message of the conversation, the page from the
    // newest few: the page is shown as soon as it arrives, and the switchers when theirs do.
    const pageRead = messagesApi.listMessages(id, PAGE);
    this.reading = { id, page: pageRead };
    pageRead.catch(() => {}).finally(() => {
      if (this.reading?.page === pageRead) this.reading = null;
    });
    const siblings = messagesApi.getSiblingGroups(id);
    siblings.catch(() => {});  // reported below once the page is shown, or dropped with it
    const page = await pageRead;
    if (conversations.activeId !== id) return;
    this.#messages = page;
    conversations.setLeaf(id, page.at(-1)?.id);
    void this.takeGroups(id, siblings);
    this.#hasOlder = page.length === PAGE;
    this.#loadedFor = id;
    this.follow();
    const read = resources.read(page);
    await this.reachTarget(id);
    await read;
  }

  /**
   * A new version of message `id` is on its way (a question sent again, a reply regenerated):
   * the branch ends before it, and the new version comes in its place.
   */
  cutForNewVersion(id: string): void {
    this.cut(id, false);
  }

  /** Question `id` is answered again: the branch ends at it, and the answer comes below it. */
  cutForAnswer(id: string): void {
    this.cut(id, true);
  }

  /**
   * A turn's reply is saved: it ends the branch, after `question`, the message the page sent
   * for it (its copy held is replaced), when there is one.
   */
  replySaved(saved: Message, question: Message | null): void {
    this.#messages = withSavedReply(this.#messages, question, saved);
  }

  /** The branch points of chat `id` as read again, once a reply is saved. */
  readGroups(id: string): Promise<void> {
    return this.takeGroups(id, messagesApi.getSiblingGroups(id));
  }

  /** The page before the oldest shown message, put in above it. */
  async loadOlder(): Promise<void> {
    const id = conversations.activeId;
    if (!id || !this.#messages.length || !this.#hasOlder || this.loadingOlder) return;
    this.loadingOlder = true;
    try {
      const page = await messagesApi.listMessages(id, PAGE, this.#messages[0]);
      if (conversations.activeId !== id) return;
      this.#messages = [...page, ...this.#messages];
      this.#hasOlder = page.length === PAGE;
      void resources.read(page);
    } catch (e) {
      log('warn', 'older messages: ' + describe(e));
    } finally {
      this.loadingOlder = false;
    }
  }

  /** Shows the branch through another version of a message. */
  async switchTo(messageId: string): Promise<void> {
    await this.act((id) => messagesApi.setActiveMessage(id, messageId));
  }

  /** Deletes a message and everything after it. */
  async deleteFrom(m: Message): Promise<void> {
    await this.act((id) => messagesApi.deleteMessagesFrom(id, m.id));
  }

  /** Deletes every message of the chat. */
  async clear(): Promise<void> {
    await this.act((id) => messagesApi.clearMessagesByConversation(id));
  }

  // A change of the shown chat's messages, then the branch as it now stands.
  private async act(change: (id: string) => Promise<unknown>): Promise<void> {
    const id = conversations.activeId;
    if (!id) return;
    try {
      await change(id);
      await this.reload(id);
    } catch (e) {
      chatError.text = describe(e);
    }
  }

  // The branch up to message `id`, with it when `keep`; as it is when `id` is not held.
  private cut(id: string, keep: boolean): void {
    const at = this.#messages.findIndex((m) => m.id === id);
    if (at >= 0) this.#messages = this.#messages.slice(0, keep ? at + 1 : at);
  }

  private takeGroups(id: string, read: Promise<SiblingGroup[]>): Promise<void> {
    return read.then(
      (g) => { if (conversations.activeId === id) this.#groups = g; },
      (e) => log('warn', 'sibling groups: ' + describe(e)),
    );
  }

  // The pages back to a search's hit; a hit on another branch is not in this one, and the chat
  // shows its end.
  private async reachTarget(id: string): Promise<void> {
    const target = this.target;
    if (target?.conversationId !== id) return;
    const has = () => this.#messages.some((m) => m.id === target.messageId);
    try {
      while (!has() && this.#hasOlder && conversations.activeId === id && this.target === target) {
        const page = await messagesApi.listMessages(id, TARGET_PAGE, this.#messages[0]);
        if (conversations.activeId !== id || this.target !== target) return;
        this.#messages = [...page, ...this.#messages];
        this.#hasOlder = page.length === TARGET_PAGE;
        if (page.some((m) => m.id === target.messageId)) void resources.read(page);
      }
    } catch (e) {
      log('warn', 'messages before a search hit: ' + describe(e));
    }
    if (this.target !== target) return;
    this.target = null;
    if (has()) this.#place = { at: 'message', id: target.messageId, words: target.words };
  }
}

export const branch = new Branch();
