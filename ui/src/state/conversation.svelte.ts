// The shown conversation: its branch, loaded a page at a time with each message's resources, its
// participants, the model and assistant each chat answers with, the turn's arguments, and what
// the user does with it (send, regenerate, switch versions, delete, fork, clear). The chat view
// lays it out; the rules are in conversation.ts.
import { listAssistants, type Assistant } from '../api/assistants';
import { regenerateMessage, sendMessage, stopGeneration, type TurnSettingsArgs } from '../api/chat';
import {
  addConversationParticipant, getConversationParticipantSummary, listConversationParticipants, removeConversationParticipant,
} from '../api/conversations';
import * as messagesApi from '../api/messages';
import { addPromptHistoryEntry } from '../api/promptHistory';
import { getPrompt } from '../api/prompts';
import type { ConversationParticipant, Message, MessageResources, ParticipantSummary, SiblingGroup } from '../api/types';
import { events } from '../events/router';
import { onEventsMissed } from '../events/resync';
import { describe, log } from '../lib/log';
import { uuidv7 } from '../lib/uuid';
import { app } from './app.svelte';
import { attachments } from './attachments.svelte';
import { blobFetch } from './blobFetch.svelte';
import { chatSettings } from './chatSettings.svelte';
import { drafts } from './composer.svelte';
import {
  PAGE, keptRows, provisionalMessage, replyAuthor, resolveChoice, reuseOf, rowsOf, sendArgs, shownModelId, siblingIndex, turnModel,
  withSavedReply, type Catalogue, type Row, type TurnChoice,
} from './conversation';
import { conversations } from './conversations.svelte';
import { afterTurn, failureShown, parseKept, type KeptNote, type KeptNotes } from './keptNotes';
import { isClosed, liveText, type LiveTurn } from './liveTurn';
import { liveTurns } from './liveTurns.svelte';
import { sendOptions } from './sendOptions.svelte';
import { turnSettingsArgs } from './turnArgs';

class ConversationStore {
  messages = $state<Message[]>([]);
  hasOlder = $state(false);
  groups = $state<SiblingGroup[]>([]);
  resources = $state<Record<string, MessageResources>>({});
  /**
   * What the stored messages do not hold, by message id: a saved reply's notice and image
   * warning, a question's failed turn. Kept in the page's storage, so a reload shows them again.
   */
  kept = $state<KeptNotes>(readKept());
  /** The question each chat's running regenerate or retry answers, by chat id. */
  private answering = $state<Record<string, string | null>>({});
  /** The user's message between its send and the reload that brings it stored. */
  pendingUser = $state<Message | null>(null);
  /** The refusal of the last action, shown where the user typed. */
  error = $state<string | null>(null);
  loadedFor = $state<string | null>(null);
  /** The message a search hit opens its chat at, until its page is loaded. */
  private target: { conversationId: string; messageId: string } | null = null;
  /** That message once the shown branch holds it, until the view has brought it into sight. */
  landing = $state<string | null>(null);
  /**
   * What each chat answers with, by its id ('' for the chat not made yet): the user's pick, or
   * what its participants keep. A chat with neither starts with the model new chats start with.
   */
  choices = $state<Record<string, TurnChoice>>({});
  /** The assistants the picker offers. */
  assistants = $state<Assistant[]>([]);
  /** The shown chat's participants, in the order they joined, and its members as shown. */
  participants = $state<ConversationParticipant[]>([]);
  summary = $state<ParticipantSummary[]>([]);

  readonly turn = $derived(conversations.activeId ? liveTurns.turns[conversations.activeId] : undefined);
  readonly running = $derived(!!conversations.activeId && liveTurns.running(conversations.activeId));
  // The rows' keys the saved replies took over from their turns (see `LiveTurn.key`), and the
  // turn just closed whose parts stand for its reply until the reply's steps are read.
  private replyKeys = new Map<string, string>();
  handedOver = $state<{ id: string; turn: LiveTurn } | null>(null);
  private shownRows: Row[] = [];
  readonly rows = $derived((this.shownRows = keptRows(this.shownRows,
    rowsOf(this.messages, this.pendingUser, this.turn, this.replyKeys))));
  readonly siblings = $derived(siblingIndex(this.groups));

  private loadingOlder = false;
  // A message's resources read twice at once (a page load and a reload after files came down)
  // may answer out of order: only the newest read of each message is kept.
  private resourceReads = 0;
  private newestRead = new Map<string, number>();
  private followListeners = new Set<() => void>();
  // The chats whose participants are being read for their choice; a turn waits for its chat's.
  private resolving = new Map<string, Promise<void>>();
  private assistantsRead: Promise<void> | null = null;
  private making: Promise<string> | null = null;
  // The sends whose participants were read once their turn began, by their message's id; and the
  // message shown for a send until the back end answers the stored one.
  private peopleRead = new Set<string>();
  // The sends not answered yet, by their message's id: a turn that closes first (a short answer on
  // a busy machine) is taken in once its send has answered, with the stored question in place.
  private sending = new Map<string, Promise<void>>();
  private provisionalId: string | null = null;
  private adopting = false;

  constructor() {
    // A message's stored files and fetched pages arrive while its turn runs; its resources are
    // read again, once for all updates of the same moment.
    const pending = new Set<string>();
    events.on('attachment-update', (_e, p) => {
      if (p.conversation_id !== conversations.activeId || typeof p.message_id !== 'string') return;
      if (!pending.size) queueMicrotask(() => {
        const ids = [...pending];
        pending.clear();
        void this.loadResourcesOf(ids);
      });
      pending.add(p.message_id);
    });
    // Files brought down from sync: the shown messages' resources are read again.
    blobFetch.onFetched((c) => {
      if (c === conversations.activeId) void this.loadResources(this.messages);
    });
    liveTurns.onClosed((t) => this.turnClosed(t));
    // Messages saved while the event stream was down too long for the events to come after it.
    onEventsMissed(() => {
      const id = conversations.activeId;
      if (id && this.loadedFor === id) void this.reload(id).catch((e) => log('warn', 'chat after missed events: ' + describe(e)));
    });
  }

  /** `l` runs whenever the list should show its end: a chat opened, a message sent. */
  onFollow(l: () => void): () => void {
    this.followListeners.add(l);
    return () => this.followListeners.delete(l);
  }
  private follow(): void {
    for (const l of this.followListeners) l();
  }

  // ---- loading -------------------------------------------------------------------------

  /** Shows chat `conversationId` at its message `messageId`, loading the pages back to it. */
  openAt(conversationId: string, messageId: string): void {
    this.target = { conversationId, messageId };
    this.landing = null;
    if (conversations.activeId === conversationId && this.loadedFor === conversationId) void this.reachTarget(conversationId);
    else conversations.select(conversationId);
  }

  /** The view has the landed message in sight. */
  landed(): void {
    this.landing = null;
  }

  // Pages as large as a search's hit may lie far back in a long chat: read in few steps.
  private async reachTarget(id: string): Promise<void> {
    const target = this.target;
    if (target?.conversationId !== id) return;
    const has = () => this.messages.some((m) => m.id === target.messageId);
    try {
      while (!has() && this.hasOlder && conversations.activeId === id && this.target === target) {
        const page = await messagesApi.listMessages(id, TARGET_PAGE, this.messages[0]);
        if (conversations.activeId !== id || this.target !== target) return;
        this.messages = [...page, ...this.messages];
        this.hasOlder = page.length === TARGET_PAGE;
        if (page.some((m) => m.id === target.messageId)) void this.loadResources(page);
      }
    } catch (e) {
      log('warn', 'messages before a search hit: ' + describe(e));
    }
    if (this.target !== target) return;
    this.target = null;
    // A hit on another branch is not in this one: the chat shows its end.
    if (has()) this.landing = target.messageId;
  }

  /** The chat now shown, or none. */
  open(id: string | null): void {
    this.error = null;
    chatSettings.show(id);
    if (id !== this.loadedFor) {
      this.replyKeys.clear();
      this.handedOver = null;
    }
    if (!id) {
      this.messages = [];
      this.groups = [];
      this.loadedFor = null;
      this.pendingUser = null;
      this.participants = [];
      this.summary = [];
      return;
    }
    if (this.loadedFor === id) return;
    this.participants = [];
    this.summary = [];
    void this.loadPeople(id);
    // A conversation the page just made for a send already shows that send.
    if (!this.pendingUser || this.pendingUser.conversation_id !== id) this.pendingUser = null;
    this.messages = [];
    void this.reload(id).catch((e) => (this.error = describe(e)));
  }

  private loadResources(list: Message[]): Promise<void> {
    return this.loadResourcesOf(list.map((m) => m.id));
  }

  private async loadResourcesOf(ids: string[]): Promise<void> {
    if (!ids.length) return;
    const read = ++this.resourceReads;
    for (const m of ids) this.newestRead.set(m, read);
    try {
      const r = await messagesApi.getMessageResourcesBatch(ids);
      const fresh: typeof r = {};
      for (const [m, v] of Object.entries(r)) if (this.newestRead.get(m) === read) fresh[m] = v;
      this.resources = { ...this.resources, ...fresh };
    } catch (e) {
      log('warn', 'message resources: ' + describe(e));
    }
  }

  async reload(id: string): Promise<void> {
    // The branch switchers come from every message of the conversation, the page from the
    // newest few: the page is shown as soon as it arrives, and the switchers when theirs do.
    const siblings = messagesApi.getSiblingGroups(id);
    siblings.catch(() => {});  // reported below once the page is shown, or dropped with it
    const page = await messagesApi.listMessages(id, PAGE);
    if (conversations.activeId !== id) return;
    this.messages = page;
    conversations.setLeaf(id, page.at(-1)?.id);
    void siblings.then(
      (g) => { if (conversations.activeId === id) this.groups = g; },
      (e) => log('warn', 'sibling groups: ' + describe(e)),
    );
    this.hasOlder = page.length === PAGE;
    this.loadedFor = id;
    this.follow();
    const resources = this.loadResources(page);
    await this.reachTarget(id);
    await resources;
  }

  /**
   * The page before the oldest shown message. `place` puts it in with the `prepend` it is
   * given, so that the view can keep the reader where they were.
   */
  async loadOlder(place: (prepend: () => void) => Promise<void> | void): Promise<void> {
    const id = conversations.activeId;
    if (!id || !this.messages.length || !this.hasOlder || this.loadingOlder) return;
    this.loadingOlder = true;
    try {
      const page = await messagesApi.listMessages(id, PAGE, this.messages[0]);
      if (conversations.activeId !== id) return;
      await place(() => {
        this.messages = [...page, ...this.messages];
        this.hasOlder = page.length === PAGE;
      });
      void this.loadResources(page);
    } catch (e) {
      log('warn', 'older messages: ' + describe(e));
    } finally {
      this.loadingOlder = false;
    }
  }

  private turnClosed(t: LiveTurn): void {
    const waiting = t.userMessageId ? this.sending.get(t.userMessageId) : undefined;
    if (waiting) return void waiting.then(() => this.turnClosed(t));
    const id = t.conversationId;
    // The question a failed turn answered: the one the page sent or retried; for a turn the page
    // did not start, the question it leaves at the end of the branch, once that is read.
    const question = t.status === 'error' ? t.userMessageId ?? this.answering[id] ?? null : null;
    delete this.answering[id];
    if (t.status !== 'error' || question) this.keep(afterTurn(this.kept, t, question, Date.now()));
    // The live reply goes once what it showed stands under its message: a later turn is kept.
    const dropShown = () => {
      if (liveTurns.turns[id] === t) liveTurns.drop(id);
    };
    if (id !== conversations.activeId) {
      if (t.status !== 'error' || question) dropShown();
      return;
    }
    conversations.touch(id);
    // A send read who takes part once the back end had made its model or assistant one.
    if (!(t.userMessageId && this.peopleRead.delete(t.userMessageId))) void this.loadPeople(id);
    if (t.status === 'complete' && t.saved) {
      // The saved reply takes the live one's place at once; its steps and branch points are read.
      const saved = t.saved;
      this.replyKeys.set(saved.id, t.key);
      // Its parts stand for the reply only when they hold what was saved (which is kept without
      // the blanks at its ends): a turn whose last deltas the page missed shows the saved text.
      this.handedOver = liveText(t).trim() === saved.content.trim() ? { id: saved.id, turn: t } : null;
      this.messages = withSavedReply(this.messages, this.pendingUser, saved);
      this.pendingUser = null;
      liveTurns.drop(id);
      // The branch shown ends in the reply's own question, as stored: it stands as the back end
      // has it, and is not read again.
      const question = this.messages.at(-2);
      if (question && question.id === saved.parent_id && question.id !== this.provisionalId) {
        void this.afterReply(id, [question.id, saved.id]);
        return;
      }
    }
    void this.reload(id).then(() => {
      this.pendingUser = null;
      if (t.status === 'error') {
        // The error stays in the live reply until it is kept with a question of the branch.
        const shown = conversations.activeId === id;
        if (!question) {
          const leaf = shown ? this.messages[this.messages.length - 1] : undefined;
          if (leaf?.sender_type !== 'user') return;
          this.keep(afterTurn(this.kept, t, leaf.id, Date.now()));
        } else if (shown && !this.messages.some((m) => m.id === question)) return;
      }
      dropShown();
    });
  }

  /** What a saved reply and its question bring beside their text: their files, steps and branch points. */
  private async afterReply(id: string, ids: string[]): Promise<void> {
    conversations.setLeaf(id, ids[ids.length - 1]);
    this.follow();
    const siblings = messagesApi.getSiblingGroups(id);
    await Promise.all([
      siblings.then((g) => { if (conversations.activeId === id) this.groups = g; }, (e) => log('warn', 'sibling groups: ' + describe(e))),
      this.loadResourcesOf(ids),
    ]);
  }

  private keep(next: KeptNotes): void {
    if (next === this.kept) return;
    this.kept = next;
    try {
      localStorage.setItem(KEPT_KEY, JSON.stringify(next));
    } catch {
      // Without storage the notes last while the page runs.
    }
  }

  /** The failed turn of a question of the shown branch that has no answer, unless it is being retried. */
  failureOf(m: Message): KeptNote | null {
    // A failure the live reply still shows is shown once.
    if (this.turn?.status === 'error') return null;
    const id = conversations.activeId;
    const answering = id && this.turn && !isClosed(this.turn) ? this.turn.userMessageId ?? this.answering[id] ?? null : null;
    return failureShown(this.kept, this.messages, m.id, answering);
  }

  // ---- turns ---------------------------------------------------------------------------

  private async settingsFor(id: string): Promise<TurnSettingsArgs> {
    const s = await chatSettings.of(id).catch(() => null);
    const lookup: Parameters<typeof turnSettingsArgs>[1] = {};
    if (s?.system_prompt_mode === 'existing' && s.selected_system_prompt_id)
      lookup.systemPrompt = (await getPrompt(s.selected_system_prompt_id).catch(() => null))?.content;
    if (s?.user_prompt_mode === 'existing' && s.selected_user_prompt_id)
      lookup.userPrompt = (await getPrompt(s.selected_user_prompt_id).catch(() => null))?.content;
    return turnSettingsArgs(s, lookup);
  }

  private choiceFor(id: string | null): TurnChoice {
    const c = this.choices[id ?? ''];
    // The chat not made yet, and a chat no model has answered in, follow the last model picked.
    if (!id || !c) return { assistantId: c?.assistantId ?? null, modelId: app.selectedModelId };
    return c;
  }

  private catalogue(): Catalogue {
    return { assistants: this.assistants, models: app.models, providers: app.providers };
  }

  /** The shown chat's choice. */
  get choice(): TurnChoice {
    return this.choiceFor(conversations.activeId);
  }

  /** The model the shown chat answers with, as its picker shows it; null for none on offer. */
  get shownModelId(): string | null {
    return shownModelId(this.choice, this.catalogue());
  }

  /** Picks the shown chat's model; new chats start with it from now on. */
  pickModel(modelId: string | null): void {
    const key = conversations.activeId ?? '';
    this.choices[key] = { assistantId: this.choice.assistantId, modelId };
    app.selectModel(modelId);
  }

  /** Picks the shown chat's assistant, or none: then the chat's model answers again. */
  pickAssistant(assistantId: string | null): void {
    const key = conversations.activeId ?? '';
    this.choices[key] = { assistantId, modelId: this.choice.modelId };
  }

  /** The name of who wrote a saved reply of the shown chat. */
  authorOf(m: Message): string | null {
    return replyAuthor(m, { models: app.allModels, assistants: this.assistants, participants: this.participants });
  }

  async loadAssistants(): Promise<void> {
    try {
      this.assistants = await listAssistants();
    } catch (e) {
      log('warn', 'assistants: ' + describe(e));
    }
  }

  /**
   * Reads the chat's participants and members; a chat without a choice this run takes it from
   * them. A pick the user made meanwhile is kept.
   */
  private loadPeople(id: string): Promise<void> {
    const read = (async () => {
      try {
        // All asked at once, as the chat opens.
        this.assistantsRead ??= this.loadAssistants();
        const members = app.loadSelfUser().then((self) => getConversationParticipantSummary(id, self));
        members.catch(() => {});  // reported below with the rest
        const [list] = await Promise.all([listConversationParticipants(id), this.assistantsRead]);
        if (!this.choices[id]) {
          const resolved = resolveChoice(list, this.catalogue());
          if (resolved) this.choices[id] = resolved;
        }
        if (conversations.activeId !== id) return;
        this.participants = list;
        const summary = await members;
        if (conversations.activeId === id) this.summary = summary;
      } catch (e) {
        log('warn', 'participants: ' + describe(e));
      }
    })();
    const tracked = read.finally(() => {
      if (this.resolving.get(id) === tracked) this.resolving.delete(id);
    });
    this.resolving.set(id, tracked);
    return tracked;
  }

  /** Adds an assistant or a model to the shown chat's participants, under its name. */
  async addParticipant(kind: 'assistant' | 'model', participantId: string): Promise<void> {
    const id = conversations.activeId;
    if (!id) return;
    const name = kind === 'assistant' ? this.assistants.find((a) => a.id === participantId)?.name
      : app.models.find((m) => m.id === participantId)?.name;
    await this.changePeople(id, () => addConversationParticipant({
      conversation_id: id, participant_type: kind, participant_id: participantId, display_name: name ?? null,
    }));
  }

  /** Removes a participant row of the shown chat. */
  async removeParticipant(rowId: string): Promise<void> {
    const id = conversations.activeId;
    if (id) await this.changePeople(id, () => removeConversationParticipant(rowId));
  }

  // A change of who takes part may change who answers: the chat's choice is read from them again.
  private async changePeople(id: string, change: () => Promise<unknown>): Promise<void> {
    this.error = null;
    try {
      await change();
    } catch (e) {
      this.error = describe(e);
    }
    delete this.choices[id];
    await this.loadPeople(id);
  }

  /**
   * The shown chat's id, made first when it is the chat not made yet: its settings and tools are
   * kept by the back end only for a chat it knows, so the first change of them, like the first
   * message, makes it. The choice made for it, and its draft, go with it. Changes made at once share one chat.
   */
  ensureConversation(): Promise<string> {
    const id = conversations.activeId;
    if (id) return Promise.resolve(id);
    this.making ??= (async () => {
      const chosen = this.choiceFor(null);
      this.adopting = true;
      try {
        const c = await conversations.create();
        this.choices[c.id] = chosen;
        delete this.choices[''];
        drafts.adopt(c.id);
        this.loadedFor = c.id;
        this.messages = [];
        this.groups = [];
        return c.id;
      } catch (e) {
        this.adopting = false;
        throw e;
      } finally {
        this.making = null;
      }
    })();
    return this.making;
  }

  /**
   * Whether the chat just shown is the one the chat not made yet became, rather than another
   * chat the user went to: what was open for it stays open. Answers once per such change.
   */
  takeAdopted(): boolean {
    const was = this.adopting;
    this.adopting = false;
    return was;
  }

  /** The model and settings of a turn: the chosen assistant's when the chat has one. */
  private async turnArgs(id: string) {
    await this.resolving.get(id);
    const settings = await this.settingsFor(id);
    return turnModel(this.choiceFor(id), this.catalogue(), settings);
  }

  /** Sends a text; with `sibling`, as a new branch beside that earlier message. */
  async send(text: string, sibling: Message | null = null): Promise<boolean> {
    this.error = null;
    let id = conversations.activeId;
    const messageId = uuidv7();
    let answered = () => {};
    this.sending.set(messageId, new Promise<void>((resolve) => (answered = resolve)));
    try {
      // Refused before a chat is made for nothing.
      if (id) await this.resolving.get(id);
      turnModel(this.choiceFor(id), this.catalogue(), turnSettingsArgs(null));
      if (!id) id = await this.ensureConversation();
      let reuse: ReturnType<typeof reuseOf> = { reuseFetchResultIds: null, reuseAttachmentIds: [] };
      if (sibling) {
        reuse = reuseOf(await messagesApi.getFetchResultsByMessage(sibling.id).catch(() => []), this.resources[sibling.id]);
        const at = this.messages.findIndex((m) => m.id === sibling.id);
        if (at >= 0) this.messages = this.messages.slice(0, at);
      }
      const turn = await this.turnArgs(id);
      if (attachments.busy) throw 'The attachments are still being read.';
      const attached = sibling ? { files: null, images: null } : attachments.packed();
      this.pendingUser = provisionalMessage(id, messageId, text);
      this.provisionalId = messageId;
      this.follow();
      liveTurns.start(id, messageId);
      void addPromptHistoryEntry(text).catch(() => {});
      const stored = await sendMessage(sendArgs(turn, {
        conversationId: id, text, messageId, sibling, attached, searchEnabled: sendOptions.search, reuse,
      }));
      liveTurns.started(id);
      if (!sibling) attachments.clear();
      sendOptions.search = false;
      if (conversations.activeId === id && !this.messages.some((m) => m.id === stored.id)) this.pendingUser = stored;
      if (this.provisionalId === messageId) this.provisionalId = null;
      conversations.touch(id);
      // The back end made the turn's assistant or model a participant before it answered.
      this.peopleRead.add(messageId);
      void this.loadPeople(id);
      return true;
    } catch (e) {
      if (id && liveTurns.turns[id]?.userMessageId === messageId) liveTurns.drop(id);
      this.pendingUser = null;
      this.error = describe(e);
      if (sibling && id) void this.reload(id);
      return false;
    } finally {
      this.sending.delete(messageId);
      answered();
    }
  }

  /**
   * Runs the turn of `m` again: of a reply, a new version of it; of a question whose turn
   * failed, its answer.
   */
  async regenerate(m: Message): Promise<void> {
    const id = conversations.activeId;
    if (!id) return;
    this.error = null;
    const question = m.sender_type === 'user' ? m.id : m.parent_id;
    try {
      const args = await this.turnArgs(id);
      const at = this.messages.findIndex((x) => x.id === m.id);
      this.answering[id] = question;
      liveTurns.start(id, null);
      // A reply gives way to its new version; a question stays, with the answer to come below.
      if (at >= 0) this.messages = this.messages.slice(0, m.sender_type === 'user' ? at + 1 : at);
      this.follow();
      await regenerateMessage({ ...args, conversationId: id, messageId: m.id });
      liveTurns.started(id);
    } catch (e) {
      delete this.answering[id];
      liveTurns.drop(id);
      this.error = describe(e);
      void this.reload(id);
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

  /** A new chat of the branch up to `m`, then shown. */
  async fork(m: Message): Promise<void> {
    const id = conversations.activeId;
    if (!id) return;
    try {
      await conversations.fork(id, m.id);
    } catch (e) {
      this.error = describe(e);
    }
  }

  stop(): void {
    const id = conversations.activeId;
    if (!id) return;
    // No turn to stop: the one shown ended unseen (its events were lost with the stream).
    void stopGeneration(id).then(
      (stopped) => { if (stopped === false) void liveTurns.notRunning(id); },
      (e) => (this.error = describe(e)),
    );
  }

  /** A change of the shown chat's messages, then the branch as it now stands. */
  private async act(change: (id: string) => Promise<unknown>): Promise<void> {
    const id = conversations.activeId;
    if (!id) return;
    try {
      await change(id);
      await this.reload(id);
    } catch (e) {
      this.error = describe(e);
    }
  }
}

const KEPT_KEY = 'quillmere.keptNotes';
const TARGET_PAGE = 500;

function readKept(): KeptNotes {
  try {
    return parseKept(localStorage.getItem(KEPT_KEY));
  } catch {
    return {};
  }
}

export const conversation = new ConversationStore();
