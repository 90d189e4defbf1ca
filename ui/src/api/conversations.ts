import { invoke } from '../bridge/bridge';
import type { Conversation, ConversationParticipant, ConversationSettings, ParticipantSummary } from './types';

export const listConversations = () => invoke<Conversation[]>('list_conversations');
export const getConversation = (id: string) => invoke<Conversation | null>('get_conversation', { id });
export const createConversation = (title: string) =>
  invoke<Conversation>('create_conversation', { req: { title } });
export const updateConversation = (id: string, title: string) =>
  invoke<Conversation>('update_conversation', { id, title });
export const deleteConversation = (id: string) => invoke<null>('delete_conversation', { id });
export const forkConversation = (conversationId: string, messageId: string) =>
  invoke<Conversation>('fork_conversation', { conversationId, messageId });
/** Asks the small model for a title; the interface stores it itself. */
export const generateTitle = (conversationId: string) =>
  invoke<string>('generate_conversation_title_manually', { conversationId });

/** The live participants, in the order they joined. */
export const listConversationParticipants = (conversationId: string) =>
  invoke<ConversationParticipant[]>('list_conversation_participants', { conversationId });
/** The shown members, the current user left out. */
export const getConversationParticipantSummary = (conversationId: string, currentUserId: string) =>
  invoke<ParticipantSummary[]>('get_conversation_participant_summary', { conversationId, currentUserId });
export const addConversationParticipant = (req: {
  conversation_id: string;
  participant_type: 'user' | 'assistant' | 'model';
  participant_id: string | null;
  display_name: string | null;
}) => invoke<ConversationParticipant>('add_conversation_participant', { req });
export const removeConversationParticipant = (id: string) => invoke<null>('remove_conversation_participant', { id });

export const getConversationSettings = (conversationId: string) =>
  invoke<ConversationSettings>('get_conversation_settings', { conversationId });
/**
 * A change of a chat's settings: a key left out keeps its value; null clears the ids, the texts,
 * the context count and the folder, and keeps the others.
 */
export type UpdateConversationSettingsRequest = {
  [K in keyof Omit<ConversationSettings, 'conversation_id'>]?: ConversationSettings[K] | null;
};
export const updateConversationSettings = (conversationId: string, req: UpdateConversationSettingsRequest) =>
  invoke<ConversationSettings>('update_conversation_settings', { conversationId, req });
/** The chat's own settings dropped: the defaults are in force again. */
export const deleteConversationSettings = (conversationId: string) =>
  invoke<null>('delete_conversation_settings', { conversationId });
/** The chat's tools and skills set back to those enabled in the settings. */
export const resetConversationToolsToGlobal = (conversationId: string) =>
  invoke<ConversationSettings>('reset_conversation_tools_to_global', { conversationId });

// The chats that use an assistant (or another participant), a prompt or a preset: their ids,
// the most recently changed first, at most `limit` (the back end answers 50 at most).
export const LOOKUP_LIMIT = 50;
export const listConversationIdsByParticipant = (participantType: 'user' | 'assistant' | 'model', participantId: string,
  limit = LOOKUP_LIMIT) => invoke<string[]>('list_conversation_ids_by_participant', { participantType, participantId, limit });
export const listConversationIdsByPrompt = (promptId: string, limit = LOOKUP_LIMIT) =>
  invoke<string[]>('list_conversation_ids_by_prompt', { promptId, limit });
export const listConversationIdsByPreset = (presetId: string, limit = LOOKUP_LIMIT) =>
  invoke<string[]>('list_conversation_ids_by_preset', { presetId, limit });
