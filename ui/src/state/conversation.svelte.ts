// The shown conversation as the list shows it: its stored branch (branch.svelte.ts) with the
// message being sent and the live reply, and the turns the user starts in it (send, regenerate)
// up to their saved replies. Who takes part and answers is in chatPeople, what the stored
// messages do not hold in keptNotes, their files and steps in messageResources. The chat view
// lays it out; the rules are in conversation.ts.
import { regenerateMessage, sendMessage, stopGeneration } from '../api/chat';
import { createConversation } from '../api/conversations';
import * as messagesApi from '../api/messages';
import { addPromptHistoryEntry } from '../api/promptHistory';
import { getPrompt } from '../api/prompts';
import type { Message } from '../api/types';
import { describe, log } from '../lib/log';
import { uuidv7 } from '../lib/uuid';
import { attachments } from './attachments.svelte';
import { branch } from './branch.svelte';
import { chatError } from './chatError.svelte';
import { people } from './chatPeople.svelte';
import { chatSettings } from './chatSettings.svelte';
import { drafts } from './composer.svelte';
import { keptRows, provisionalMessage, reuseOf, rowsOf, sendArgs, siblingIndex, turnModel, type Row } from './conversation';
import { conversations } from './conversations.svelte';
import { afterTurn, failureShown, type KeptNote } from './keptNotes';
import { keptNotes } from './keptNotes.svelte';
import { isClosed, liveText, type LiveTurn } from './liveTurn';
import { liveTurns } from './liveTurns.svelte';
import { turnFailures } from './turnFailures.svelte';
import { resources } from './messageResources.svelte';
import { sendOptions } from './sendOptions.svelte';
import { turnSettingsArgs } from './turnArgs';

class ConversationStore {
  /** The user's message between its send and the reload that brings it stored. */
  pendingUser = $state<Message | null>(null);
  /** The chat the chat not made yet became, while it is shown (what was open for it stays open). */
  made: string | null = null;
  /** The question each chat's running regenerate or retry answers, by chat id. */
  private answering = $state<Record<string, string | null>>({});

  readonly turn = $derived(conversations.activeId ? liveTurns.turns[conversations.activeId] : undefined);
  readonly running = $derived(!!conversations.activeId && liveTurns.running(conversations.activeId));
  // The rows' keys the saved replies took over from their turns (see `LiveTurn.key`), and the
  // turn just closed whose parts stand for its reply until the reply's steps are read.
  private replyKeys = new Map<string, string>();
  handedOver = $state<{ id: string; turn: LiveTurn } | null>(null);
  private shownRows: Row[] = [];
  readonly rows = $derived((this.shownRows = keptRows(this.shownRows,
    rowsOf(branch.messages, this.pendingUser, this.turn, this.replyKeys))));
  readonly siblings = $derived(siblingIndex(branch.groups));

  private making: Promise<string> | null = null;
  // The sends not answered yet, by their message's id: a turn that closes first (a short answer on
  // a busy machine) is taken in once its send has answered, with the stored question in place.
  private sending = new Map<string, Promise<void>>();
  // The message shown for a send until the back end answers the stored one.
  private provisionalId: string | null = null;

  constructor() {
    liveTurns.onClosed((t) => this.turnClosed(t));
  }

  /** The chat now shown, or none. */
  open(id: string | null): void {
    if (id !== this.made) this.made = null;
    chatError.text = null;
    chatSettings.show(id);
    people.show(id);
    if (id !== branch.loadedFor) {
      this.replyKeys.clear();
      this.handedOver = null;
    }
    // A conversation the page just made for a send already shows that send.
    if (!id || (id !== branch.loadedFor && this.pendingUser?.conversation_id !== id)) this.pendingUser = null;
    branch.show(id);
  }

  /**
   * The failed turn of the shown branch's last question, which has no answer, unless it is
   * being retried: the chat's last turn failed, as the program holds it, so that every page
   * shows it, also after a restart. What the page kept of that turn (its image warning) goes with it.
   */
  failureOf(m: Message): KeptNote | null {
    // A failure the live reply still shows is shown once.
    if (this.turn?.status === 'error') return null;
    const id = conversations.activeId;
    const error = id ? turnFailures.of(id) : null;
    if (!id || error === null || branch.messages.at(-1)?.id !== m.id) return null;
    const answering = this.turn && !isClosed(this.turn) ? this.turn.userMessageId ?? this.answering[id] ?? null : null;
    const kept = keptNotes.notes[m.id];
    const note: KeptNote = { notice: error, warning: kept?.failed ? kept.warning : null, failed: true, at: kept?.at ?? 0 };
    return failureShown({ [m.id]: note }, branch.messages, m.id, answering);
  }

  // ---- a turn's end ----------------------------------------------------------------------

  private turnClosed(t: LiveTurn): void {
    // 1. A turn that closed before its send answered waits for the stored question.
    const waiting = t.userMessageId ? this.sending.get(t.userMessageId) : undefined;
    if (waiting) return void waiting.then(() => this.turnClosed(t));
    const id = t.conversationId;
    // 2. Its notes are kept. The question a failed turn answered: the one the page sent or
    // retried; for a turn the page did not start, the one it leaves at the branch's end, once read.
    const question = t.status === 'error' ? t.userMessageId ?? this.answering[id] ?? null : null;
    delete this.answering[id];
    if (t.status !== 'error' || question) keptNotes.keep(afterTurn(keptNotes.notes, t, question, Date.now()));
    // The live reply goes once what it showed stands under its message: a later turn is kept.
    const dropShown = () => {
      if (liveTurns.turns[id] === t) liveTurns.drop(id);
    };
    if (id !== conversations.activeId) {
      if (t.status !== 'error' || question) dropShown();
      return;
    }
    conversations.touch(id);
    people.turnEnded(id, t.userMessageId);
    // 3. The saved reply takes the live one's place at once; its steps and branch points are read.
    if (t.status === 'complete' && t.saved) {
      const saved = t.saved;
      this.replyKeys.set(saved.id, t.key);
      // Its parts stand for the reply only when they hold what was saved (which is kept without
      // the blanks at its ends): a turn whose last deltas the page missed shows the saved text.
      this.handedOver = liveText(t).trim() === saved.content.trim() ? { id: saved.id, turn: t } : null;
      branch.replySaved(saved, this.pendingUser);
      this.pendingUser = null;
      liveTurns.drop(id);
      // The branch shown ends in the reply's own question, as stored: it stands as the back end
      // has it, and is not read again.
      const question = branch.messages.at(-2);
      if (question && question.id === saved.parent_id && question.id !== this.provisionalId) {
        void this.afterReply(id, [question.id, saved.id]);
        return;
      }
    }
    // 4. Otherwise the branch is read again; a failure stays in the live reply until it is kept
    // with a question of the branch.
    void branch.reload(id).then(() => {
      this.pendingUser = null;
      if (t.status === 'error') {
        const shown = conversations.activeId === id;
        if (!question) {
          const leaf = shown ? branch.messages[branch.messages.length - 1] : undefined;
          if (leaf?.sender_type !== 'user') return;
          keptNotes.keep(afterTurn(keptNotes.notes, t, leaf.id, Date.now()));
        } else if (shown && !branch.messages.some((m) => m.id === question)) return;
      }
      dropShown();
    });
  }

  /** What a saved reply and its question bring beside their text: their files, steps and branch points. */
  private async afterReply(id: string, ids: string[]): Promise<void> {
    conversations.setLeaf(id, ids[ids.length - 1]);
    branch.follow();
    await Promise.all([branch.readGroups(id), resources.readIds(ids)]);
  }

  // ---- turns ---------------------------------------------------------------------------

  /** The model and settings of a turn: the chosen assistant's when the chat has one. */
  private async turnArgs(id: string) {
    await people.ready(id);
    const s = await chatSettings.of(id).catch(() => null);
    const lookup: Parameters<typeof turnSettingsArgs>[1] = {};
    if (s?.system_prompt_mode === 'existing' && s.selected_system_prompt_id)
      lookup.systemPrompt = (await getPrompt(s.selected_system_prompt_id).catch(() => null))?.content;
    if (s?.user_prompt_mode === 'existing' && s.selected_user_prompt_id)
      lookup.userPrompt = (await getPrompt(s.selected_user_prompt_id).catch(() => null))?.content;
    return turnModel(people.choiceFor(id), people.catalogue(), turnSettingsArgs(s, lookup));
  }

  /**
   * The shown chat's id, made first when it is the chat not made yet: its settings and tools are
   * kept by the back end only for a chat it knows, so the first change of them, like the first
   * message, makes it. The choice made for it, and its draft, go with it; it is shown empty, with
   * nothing to read back. Changes made at once share one chat.
   */
  ensureConversation(): Promise<string> {
    const id = conversations.activeId;
    if (id) return Promise.resolve(id);
    this.making ??= (async () => {
      const chosen = people.choiceFor(null);
      try {
        const c = await createConversation('');
        people.adopt(c.id, chosen);
        drafts.adopt(c.id);
        this.made = c.id;
        branch.made(c.id);
        conversations.add(c);
        return c.id;
      } finally {
        this.making = null;
      }
    })();
    return this.making;
  }

  /** Sends a text; with `sibling`, as a new branch beside that earlier message. */
  async send(text: string, sibling: Message | null = null): Promise<boolean> {
    chatError.text = null;
    let id = conversations.activeId;
    const messageId = uuidv7();
    let answered = () => {};
    this.sending.set(messageId, new Promise<void>((resolve) => (answered = resolve)));
    try {
      // 1. Refused before a chat is made for nothing; then the chat, made if it is new.
      if (id) await people.ready(id);
      turnModel(people.choiceFor(id), people.catalogue(), turnSettingsArgs(null));
      if (!id) id = await this.ensureConversation();
      // 2. A new version of an earlier message reuses its files and pages, and ends the branch there.
      let reuse: ReturnType<typeof reuseOf> = { reuseFetchResultIds: null, reuseAttachmentIds: [] };
      if (sibling) {
        reuse = reuseOf(await messagesApi.getFetchResultsByMessage(sibling.id).catch(() => []), resources.of(sibling.id));
        branch.cutForNewVersion(sibling.id);
      }
      // 3. The turn's model and settings, and what is attached.
      const turn = await this.turnArgs(id);
      if (attachments.busy) throw 'The attachments are still being read.';
      const attached = sibling ? { files: null, images: null } : attachments.packed();
      // 4. The message shows at once, with its live reply below it.
      this.pendingUser = provisionalMessage(id, messageId, text);
      this.provisionalId = messageId;
      branch.follow();
      liveTurns.start(id, messageId);
      void addPromptHistoryEntry(text).catch(() => {});
      // 5. Sent; the stored message takes the shown one's place.
      const stored = await sendMessage(sendArgs(turn, {
        conversationId: id, text, messageId, sibling, attached, searchEnabled: sendOptions.search, reuse,
      }));
      liveTurns.started(id);
      if (!sibling) attachments.clear();
      sendOptions.search = false;
      if (conversations.activeId === id && !branch.messages.some((m) => m.id === stored.id)) this.pendingUser = stored;
      if (this.provisionalId === messageId) this.provisionalId = null;
      conversations.touch(id);
      // 6. The back end made the turn's assistant or model a participant before it answered.
      people.joined(id, messageId);
      return true;
    } catch (e) {
      if (id && liveTurns.turns[id]?.userMessageId === messageId) liveTurns.drop(id);
      this.pendingUser = null;
      chatError.text = describe(e);
      if (sibling && id) void branch.reload(id);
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
    chatError.text = null;
    const question = m.sender_type === 'user' ? m.id : m.parent_id;
    try {
      const args = await this.turnArgs(id);
      this.answering[id] = question;
      liveTurns.start(id, null);
      // A reply gives way to its new version; a question stays, with the answer to come below.
      if (m.sender_type === 'user') branch.cutForAnswer(m.id);
      else branch.cutForNewVersion(m.id);
      branch.follow();
      await regenerateMessage({ ...args, conversationId: id, messageId: m.id });
      liveTurns.started(id);
    } catch (e) {
      delete this.answering[id];
      liveTurns.drop(id);
      chatError.text = describe(e);
      void branch.reload(id);
    }
  }

  /** A new chat of the branch up to `m`, then shown. */
  async fork(m: Message): Promise<void> {
    const id = conversations.activeId;
    if (!id) return;
    try {
      await conversations.fork(id, m.id);
    } catch (e) {
      chatError.text = describe(e);
    }
  }

  stop(): void {
    const id = conversations.activeId;
    if (!id) return;
    // No turn to stop: the one shown ended unseen (its events were lost with the stream).
    void stopGeneration(id).then(
      (stopped) => { if (stopped === false) void liveTurns.notRunning(id); },
      (e) => (chatError.text = describe(e)),
    );
  }
}

export const conversation = new ConversationStore();
