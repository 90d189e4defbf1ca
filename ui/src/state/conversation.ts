// One conversation as the chat shows it, without the page: the rows of its list, its branch
// points, and how the chat's choices and settings become the arguments of a turn. Pure, so that
// what a send passes can be tested without a back end.
import type { Assistant } from '../api/assistants';
import type { FileAttachmentInput, ImageAttachmentInput, ModelArgs, SendArgs, TurnSettingsArgs } from '../api/chat';
import type { FetchResultRef } from '../api/messages';
import type { Message, MessageResources, Model, Provider, SiblingGroup } from '../api/types';
import { assistantTurn } from './assistantTurn';
import type { LiveTurn } from './liveTurn';
import { modelArgs } from './turnArgs';
import { urlsIn } from './urls';

/** How many messages a page of the branch holds. */
export const PAGE = 50;

/** A row of the list: a saved message, the user's message before its answer, or the live reply. */
export type Row = { key: string; kind: 'message'; m: Message } | { key: string; kind: 'live' };

export function rowsOf(messages: Message[], pendingUser: Message | null, turn: LiveTurn | undefined): Row[] {
  const out: Row[] = messages.map((m) => ({ key: m.id, kind: 'message' as const, m }));
  if (pendingUser && !messages.some((m) => m.id === pendingUser.id))
    out.push({ key: pendingUser.id, kind: 'message', m: pendingUser });
  if (turn && turn.status !== 'cancelled' && turn.status !== 'complete') out.push({ key: 'live', kind: 'live' });
  return out;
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
