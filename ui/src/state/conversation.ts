// One conversation as the chat shows it, without the page: the rows of its list, its branch
// points, and how the chat's choices and settings become the arguments of a turn. Pure, so that
// what a send passes can be tested without a back end.
import type { Assistant } from '../api/assistants';
import type { FileAttachmentInput, ImageAttachmentInput, ModelArgs, SendArgs, TurnSettingsArgs } from '../api/chat';
import type { FetchResultRef } from '../api/messages';
import type { ConversationParticipant, Message, MessageResources, Model, Provider, SiblingGroup } from '../api/types';
import { assistantTurn } from './assistantTurn';
import type { LiveTurn } from './liveTurn';
import { modelArgs } from './turnArgs';
import { urlsIn } from './urls';

/** How many messages a page of the branch holds. */
export const PAGE = 50;

/** A row of the list: a saved message, the user's message before its answer, or the live reply. */
export type Row = { key: string; kind: 'message'; m: Message } | { key: string; kind: 'live' };

export function rowsOf(messages: Message[], pendingUser: Message | null, turn: LiveTurn | undefined,
  replyKeys: ReadonlyMap<string, string> = new Map()): Row[] {
  const out: Row[] = messages.map((m) => ({ key: replyKeys.get(m.id) ?? m.id, kind: 'message' as const, m }));
  if (pendingUser && !messages.some((m) => m.id === pendingUser.id))
    out.push({ key: pendingUser.id, kind: 'message', m: pendingUser });
  if (turn && turn.status !== 'cancelled' && turn.status !== 'complete') out.push({ key: turn.key, kind: 'live' });
  return out;
}

/**
 * The rows before, when `next` holds the same: a delta of the live reply makes no new list, so
 * that the list is not measured and scrolled again for each (the reply's own growth is followed
 * once the page has laid it out).
 */
export function keptRows(before: Row[], next: Row[]): Row[] {
  if (before.length !== next.length) return next;
  for (let i = 0; i < next.length; i++) {
    const a = before[i], b = next[i];
    if (a.key !== b.key || a.kind !== b.kind || (a.kind === 'message' && b.kind === 'message' && a.m !== b.m)) return next;
  }
  return before;
}

/** What the live reply's row stands for until its message is saved: a reply without text yet. */
let lastLive: Message = {
  id: '', conversation_id: '', parent_id: null, sender_type: 'model', sender_id: null, content: '', tokens: null,
  created_at: new Date(0).toISOString(),
};
/**
 * The same for every state of one turn, so that a delta does not hand the row a new message; the
 * last one once the turn is gone, for a row being taken down that is still asked for its message.
 */
export function liveMessage(turn: LiveTurn | undefined, sender: Pick<Message, 'sender_type' | 'sender_id'> | null = null,
  now = Date.now()): Message {
  if (!turn || (lastLive.id === turn.key && lastLive.conversation_id === turn.conversationId)) return lastLive;
  // Who answers, and since when, as the reply's header shows them from its first event: the
  // chat's choice as the turn began, kept for the whole turn.
  return lastLive = {
    id: turn.key, conversation_id: turn.conversationId, parent_id: null, sender_type: sender?.sender_type ?? 'model',
    sender_id: sender?.sender_id ?? null, content: '', tokens: null, created_at: new Date(now).toISOString(),
  };
}

/** Who answers a turn of a chat with `choice`: its assistant, else its model. */
export function replySender(choice: TurnChoice, shownModel: string | null): Pick<Message, 'sender_type' | 'sender_id'> {
  return choice.assistantId ? { sender_type: 'assistant', sender_id: choice.assistantId }
    : { sender_type: 'model', sender_id: shownModel };
}

/** Each message of a branch point: where it stands among its siblings. */
export function siblingIndex(groups: SiblingGroup[]): Map<string, { index: number; ids: string[] }> {
  const map = new Map<string, { index: number; ids: string[] }>();
  for (const g of groups) g.message_ids.forEach((id, index) => map.set(id, { index, ids: g.message_ids }));
  return map;
}

/** The list once a turn saved its reply: the reply takes the live one's place, after its user message. */
export function withSavedReply(messages: Message[], pendingUser: Message | null, saved: Message): Message[] {
  const kept = messages.filter((m) => m.id !== saved.id && m.id !== pendingUser?.id);
  return [...kept, ...(pendingUser ? [pendingUser] : []), saved];
}

/** What a message sent again takes over from its earlier version: the pages it fetched and its files. */
export function reuseOf(fetched: FetchResultRef[], resources: MessageResources | undefined):
  { reuseFetchResultIds: string[] | null; reuseAttachmentIds: string[] } {
  const ids = fetched.filter((f) => f.source_type === 'user_link').map((f) => f.id);
  return {
    reuseFetchResultIds: ids.length ? ids : null,
    reuseAttachmentIds: (resources?.attachments ?? [])
      .map((a) => a as { type?: string; id?: string })
      .filter((a) => a.type === 'file' && typeof a.id === 'string')
      .map((a) => a.id!),
  };
}

/** What the chat has chosen to answer: an assistant, else a model (ids of their rows). */
export interface TurnChoice {
  assistantId: string | null;
  modelId: string | null;
}

/** The catalogue a choice is looked up in: the models on offer and their providers. */
export interface Catalogue {
  assistants: Assistant[];
  models: Model[];
  providers: Provider[];
}

const providerOf = (c: Catalogue, m: Model) => c.providers.find((p) => p.id === m.provider_id);

/**
 * The model a turn names, with its settings: the chosen assistant's model and prompts when the
 * chat has one, else the chosen model's. Throws the text to show when nothing can answer.
 */
export function turnModel(choice: TurnChoice, c: Catalogue, settings: TurnSettingsArgs): ModelArgs & TurnSettingsArgs {
  if (!choice.assistantId) {
    const m = c.models.find((x) => x.id === choice.modelId);
    const p = m && providerOf(c, m);
    if (!m || !p) throw 'Choose a model first.';
    return { ...modelArgs(m, p), ...settings };
  }
  const a = c.assistants.find((x) => x.id === choice.assistantId);
  const m = a && c.models.find((x) => x.id === a.model_id);
  const p = m && providerOf(c, m);
  if (!a || !m || !p) throw 'The assistant\'s model is not available.';
  return assistantTurn(a, m, p, settings);
}

/**
 * The chat's choice as its participants keep it: the first assistant or model that joined
 * decides, whichever kind it is, as the back end finds a conversation's model; an assistant
 * brings its model. A participant that names nothing, or an assistant that is gone, gives no
 * choice at all; null when no assistant or model has joined yet. Whether the model is still on
 * offer is asked where it is shown and sent (`shownModelId`, `turnModel`), against the models
 * as they are then.
 */
export function resolveChoice(participants: ConversationParticipant[], c: Catalogue): TurnChoice | null {
  const joined = [...participants].sort((x, y) => (x.joined_at < y.joined_at ? -1 : x.joined_at > y.joined_at ? 1 : 0));
  const first = joined.find((p) => p.participant_type === 'assistant' || p.participant_type === 'model');
  if (!first) return null;
  const none: TurnChoice = { assistantId: null, modelId: null };
  if (!first.participant_id) return none;
  if (first.participant_type === 'model') return { assistantId: null, modelId: first.participant_id };
  const a = c.assistants.find((x) => x.id === first.participant_id);
  return a ? { assistantId: a.id, modelId: a.model_id } : none;
}

/**
 * The chat's choice as it was saved: who wrote the newest reply of `newest` (the branch's newest
 * messages), while it still takes part. A send with another model or assistant makes it a
 * participant and names it on its reply, and the next send goes on with it, so a reload or a
 * restart shows what was picked last. A chat whose newest reply names no one who takes part
 * (none yet, or its writer was removed) takes the back end's rule, `resolveChoice`.
 */
export function savedChoice(participants: ConversationParticipant[], newest: readonly Message[], c: Catalogue): TurnChoice | null {
  let reply: Message | undefined;
  for (let i = newest.length - 1; i >= 0 && !reply; i--)
    if (newest[i].sender_type === 'model' || newest[i].sender_type === 'assistant') reply = newest[i];
  const takesPart = reply?.sender_id &&
    participants.some((p) => p.participant_type === reply.sender_type && p.participant_id === reply.sender_id);
  if (reply && takesPart) {
    if (reply.sender_type === 'model') return { assistantId: null, modelId: reply.sender_id };
    const a = c.assistants.find((x) => x.id === reply.sender_id);
    if (a) return { assistantId: a.id, modelId: a.model_id };
  }
  return resolveChoice(participants, c);
}

/** `id` when that model is on offer, at a provider of the catalogue; else null. */
function offered(c: Catalogue, id: string | null): string | null {
  const m = id ? c.models.find((x) => x.id === id) : undefined;
  return m && providerOf(c, m) ? m.id : null;
}

/** The model the chat's picker shows: the assistant's when one is chosen; null for none on offer. */
export function shownModelId(choice: TurnChoice, c: Catalogue): string | null {
  if (!choice.assistantId) return offered(c, choice.modelId);
  return offered(c, c.assistants.find((a) => a.id === choice.assistantId)?.model_id ?? null);
}

/**
 * The name of who wrote a saved reply, by what its row keeps: the model, or the assistant, that
 * answered. Its name as the catalogue has it now, else as the chat's participants recorded it
 * when it joined; null for the user's messages and for a reply that names no one.
 */
export function replyAuthor(m: Message, known: {
  models: Model[]; assistants: Assistant[]; participants: ConversationParticipant[];
}): string | null {
  const kind = m.sender_type;
  if ((kind !== 'model' && kind !== 'assistant') || !m.sender_id) return null;
  const current = kind === 'model' ? known.models.find((x) => x.id === m.sender_id)?.name
    : known.assistants.find((x) => x.id === m.sender_id)?.name;
  const recorded = known.participants
    .find((p) => p.participant_type === kind && p.participant_id === m.sender_id)?.display_name;
  return current || recorded || (kind === 'model' ? 'A removed model' : 'A removed assistant');
}

/** Everything one send passes besides the turn's model and settings. */
export interface SendInput {
  conversationId: string;
  text: string;
  messageId: string;
  /** The earlier message this one is sent beside, as a new branch. */
  sibling: Message | null;
  attached: { files: FileAttachmentInput[] | null; images: ImageAttachmentInput[] | null };
  searchEnabled: boolean;
  reuse: { reuseFetchResultIds: string[] | null; reuseAttachmentIds: string[] };
}

export function sendArgs(turn: ModelArgs & TurnSettingsArgs, s: SendInput): SendArgs {
  const urls = urlsIn(s.text);
  return {
    ...turn,
    conversationId: s.conversationId,
    content: s.text,
    includeHistory: true,
    // An edited message reuses the pages its first version fetched, and carries its files.
    urlsToFetch: s.sibling ? null : urls.length ? urls : null,
    ...(s.sibling ? { files: null, images: null } : s.attached),
    searchEnabled: s.searchEnabled,
    reuseFetchResultIds: s.reuse.reuseFetchResultIds,
    siblingOfMessageId: s.sibling?.id ?? null,
    reuseAttachmentIds: s.reuse.reuseAttachmentIds,
    messageId: s.messageId,
  };
}

/** The user's message as the list shows it until the back end answers with the stored one. */
export function provisionalMessage(conversationId: string, messageId: string, text: string, now = new Date()): Message {
  return {
    id: messageId, conversation_id: conversationId, parent_id: null, sender_type: 'user', sender_id: null,
    content: text, tokens: null, created_at: now.toISOString(),
  };
}
