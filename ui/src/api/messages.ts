import { invoke } from '../bridge/bridge';
import type { Message, MessageResources, SiblingGroup } from './types';

/** One page of the active branch, root first; `before` asks for the page older than it. */
export const listMessages = (
  conversationId: string,
  limit: number,
  before?: { created_at: string; id: string },
) =>
  invoke<Message[]>('list_messages_by_conversation', {
    conversationId,
    limit,
    beforeCreatedAt: before?.created_at ?? null,
    beforeId: before?.id ?? null,
  });

export const getSiblingGroups = (conversationId: string) =>
  invoke<SiblingGroup[]>('get_sibling_groups', { conversationId });
export const setActiveMessage = (conversationId: string, messageId: string) =>
  invoke<Message>('set_active_message', { conversationId, messageId });
export const deleteMessagesFrom = (conversationId: string, messageId: string) =>
  invoke<null>('delete_messages_from', { conversationId, messageId });
export const clearMessagesByConversation = (conversationId: string) =>
  invoke<null>('clear_messages_by_conversation', { conversationId });
/** Only messages that have any resources appear in the answer. */
export const getMessageResourcesBatch = (messageIds: string[]) =>
  invoke<Record<string, MessageResources>>('get_message_resources_batch', { messageIds });

export interface FetchResultRef {
  id: string;
  source_type: string;
  url: string;
}
export const getFetchResultsByMessage = (messageId: string) =>
  invoke<FetchResultRef[]>('get_fetch_results_by_message', { messageId });
