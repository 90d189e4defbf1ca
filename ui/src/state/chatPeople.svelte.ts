// Who takes part in the shown chat and who answers it: its participants and members, the
// assistants on offer, and each chat's choice of model or assistant. A chat with no choice made
// this run takes it from what was saved, its newest reply and its participants; the rules are in
// conversation.ts.
import { listAssistants, type Assistant } from '../api/assistants';
import {
  addConversationParticipant, getConversationParticipantSummary, listConversationParticipants, removeConversationParticipant,
} from '../api/conversations';
import type { ConversationParticipant, Message, ParticipantSummary } from '../api/types';
import { onResync } from '../events/resync';
import { events } from '../events/router';
import { describe, log } from '../lib/log';
import { app } from './app.svelte';
import { chatError } from './chatError.svelte';
import { branch } from './branch.svelte';
import { replyAuthor, savedChoice, shownModelId, type Catalogue, type TurnChoice } from './conversation';
import { conversations } from './conversations.svelte';

class ChatPeople {
  /**
   * What each chat answers with, by its id ('' for the chat not made yet): the user's pick, or
   * what was saved of the last one (`savedChoice`). A chat with neither starts with the model new chats start with.
   */
  choices = $state<Record<string, TurnChoice>>({});
  /** The assistants the picker offers. */
  assistants = $state<Assistant[]>([]);
  /** The shown chat's participants, in the order they joined, and its members as shown. */
  participants = $state<ConversationParticipant[]>([]);
  summary = $state<ParticipantSummary[]>([]);

  private shownFor: string | null = null;
  // The chats whose participants are being read for their choice; a turn waits for its chat's.
  private resolving = new Map<string, Promise<void>>();
  private assistantsRead: Promise<void> | null = null;
  // The sends whose participants were read once the back end had answered them, by message id.
  private readForSend = new Set<string>();

  /** The chat now shown: its people are read unless they are held already. */
  show(id: string | null): void {
    if (id === this.shownFor) return;
    this.shownFor = id;
    this.participants = [];
    this.summary = [];
    if (id) void this.read(id);
  }

  /** The chat not made yet became chat `id`: the choice made for it goes with it, and it has no one yet to read. */
  adopt(id: string, chosen: TurnChoice): void {
    this.choices[id] = chosen;
    delete this.choices[''];
    this.shownFor = id;
    this.participants = [];
    this.summary = [];
  }

  /** Once chat `id`'s people are read: a turn answers with the choice they give. */
  ready(id: string): Promise<void> | undefined {
    return this.resolving.get(id);
  }

  /** The back end made a send's assistant or model a participant before it answered the send. */
  joined(id: string, messageId: string): void {
    this.readForSend.add(messageId);
    void this.read(id);
  }

  /** A turn of the shown chat ended: who takes part is read, unless its send has read them. */
  turnEnded(id: string, messageId: string | null): void {
    if (!(messageId && this.readForSend.delete(messageId))) void this.read(id);
  }

  choiceFor(id: string | null): TurnChoice {
    const c = this.choices[id ?? ''];
    // The chat not made yet, and a chat no model has answered in, follow the last model picked.
    if (!id || !c) return { assistantId: c?.assistantId ?? null, modelId: app.selectedModelId };
    return c;
  }

  catalogue(): Catalogue {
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
    this.choices[conversations.activeId ?? ''] = { assistantId: this.choice.assistantId, modelId };
    app.selectModel(modelId);
  }

  /** Picks the shown chat's assistant, or none: then the chat's model answers again. */
  pickAssistant(assistantId: string | null): void {
    this.choices[conversations.activeId ?? ''] = { assistantId, modelId: this.choice.modelId };
  }

  /** The name of who wrote a saved reply of the shown chat. */
  authorOf(m: Message): string | null {
    return replyAuthor(m, { models: app.allModels, assistants: this.assistants, participants: this.participants });
  }

  /** The assistant that wrote a reply, if one did. */
  assistantOf(m: Message): Assistant | null {
    return m.sender_type === 'assistant' ? this.assistants.find((a) => a.id === m.sender_id) ?? null : null;
  }

  /**
   * The assistants as they now are. A chat whose chosen assistant is gone has no one to answer
   * until a model or an assistant is chosen in it, as the same chat read afresh has: its
   * participants still name the assistant first, and it brings no model any more.
   */
  setAssistants(list: Assistant[]): void {
    this.assistants = list;
    this.assistantsKnown = true;
    const live = new Set(list.map((a) => a.id));
    for (const [id, c] of Object.entries(this.choices)) {
      if (c.assistantId && !live.has(c.assistantId)) this.choices[id] = { assistantId: null, modelId: null };
    }
  }

  /**
   * Whether the shown chat was left with no one to answer it by the delete of an assistant that
   * takes part, nothing else being chosen since.
   */
  get orphaned(): boolean {
    return this.participants.some((p) => this.isGone(p.participant_type, p.participant_id)) &&
      !this.choice.assistantId && !this.shownModelId;
  }

  /** Whether the assistants have been read, so that one missing from them is known to be gone. */
  assistantsKnown = $state(false);

  /** Whether a participant is an assistant that was deleted. */
  isGone(type: string, id: string | null): boolean {
    return type === 'assistant' && this.assistantsKnown && !this.assistants.some((a) => a.id === id);
  }

  async loadAssistants(): Promise<void> {
    try {
      this.setAssistants(await listAssistants());
    } catch (e) {
      log('warn', 'assistants: ' + describe(e));
    }
  }

  private following = false;
  /**
   * The assistants are read once, and again only when what the page holds may be out of date:
   * rows merged from another device, events lost, the window looked at again (another page may
   * have changed them). The settings give the page the list they save.
   */
  followAssistants(): void {
    this.assistantsRead ??= this.loadAssistants();
    if (this.following) return;
    this.following = true;
    events.on('sync-merged', () => void this.loadAssistants());
    onResync(() => void this.loadAssistants());
  }

  /** Adds an assistant or a model to the shown chat's participants, under its name. */
  async add(kind: 'assistant' | 'model', participantId: string): Promise<void> {
    const id = conversations.activeId;
    if (!id) return;
    const name = kind === 'assistant' ? this.assistants.find((a) => a.id === participantId)?.name
      : app.models.find((m) => m.id === participantId)?.name;
    await this.change(id, () => addConversationParticipant({
      conversation_id: id, participant_type: kind, participant_id: participantId, display_name: name ?? null,
    }));
  }

  /** Removes a participant row of the shown chat. */
  async remove(rowId: string): Promise<void> {
    const id = conversations.activeId;
    if (id) await this.change(id, () => removeConversationParticipant(rowId));
  }

  // A change of who takes part may change who answers: the chat's choice is read from them again.
  private async change(id: string, change: () => Promise<unknown>): Promise<void> {
    chatError.text = null;
    try {
      await change();
    } catch (e) {
      chatError.text = describe(e);
    }
    delete this.choices[id];
    await this.read(id);
  }

  /**
   * Reads the chat's participants and members; a chat without a choice this run takes it from
   * them and its branch's newest reply (the page the branch reads as the chat opens). A pick
   * the user made meanwhile is kept.
   */
  private read(id: string): Promise<void> {
    const read = (async () => {
      try {
        // All asked at once, as the chat opens.
        this.assistantsRead ??= this.loadAssistants();
        const members = app.loadSelfUser().then((self) => getConversationParticipantSummary(id, self));
        members.catch(() => {});  // reported below with the rest
        const [list] = await Promise.all([listConversationParticipants(id), this.assistantsRead]);
        if (!this.choices[id]) {
          const newest = await branch.newest(id).catch(() => [] as Message[]);
          const resolved = savedChoice(list, newest, this.catalogue());
          if (resolved && !this.choices[id]) this.choices[id] = resolved;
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
}

export const people = new ChatPeople();
