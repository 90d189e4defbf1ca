import { invoke } from '../bridge/bridge';

export interface TurnFileEntry {
  path: string;
  existed: boolean;
}
export interface RestoreTurnFilesResult {
  restored: string[];
  removed: string[];
  failed: [string, string][];
}

/** A turn is named by the user message that started it. */
export const getTurnFileHistory = (conversationId: string, userMessageId: string) =>
  invoke<TurnFileEntry[]>('get_turn_file_history', { conversationId, userMessageId });

/** Puts back the files of this turn and of every later turn of the conversation. */
export const restoreTurnFiles = (conversationId: string, userMessageId: string) =>
  invoke<RestoreTurnFilesResult>('restore_turn_files', { conversationId, userMessageId });
