import { invoke } from '../bridge/bridge';
import type { Message, ParameterOverrides } from './types';

/** A file the message carries: its text, its bytes in base64, or both. */
export interface FileAttachmentInput {
  name: string;
  content: string;
  base64?: string;
  mimeType: string;
}
export interface ImageAttachmentInput {
  name: string;
  base64: string;
  mimeType: string;
}

/** What every chat turn needs to name its model, shared by send and regenerate. */
export interface ModelArgs {
  provider: string;
  model: string;
  apiKey: string | null;
  baseUrl: string | null;
  apiStyle: string | null;
  modelDbId: string | null;
  assistantDbId: string | null;
}

/** The conversation's settings as the turn takes them. */
export interface TurnSettingsArgs {
  systemPrompt: string | null;
  userPrompt: string | null;
  parameterOverrides: ParameterOverrides | null;
  contextMessageCount: number | null;
  useProviderDefaults: boolean;
  disableTools: boolean;
}

export interface SendArgs extends ModelArgs, TurnSettingsArgs {
  conversationId: string;
  content: string;
  includeHistory: boolean;
  urlsToFetch: string[] | null;
  images: ImageAttachmentInput[] | null;
  files: FileAttachmentInput[] | null;
  searchEnabled: boolean;
  reuseFetchResultIds: string[] | null;
  siblingOfMessageId: string | null;
  reuseAttachmentIds: string[];
  messageId: string;
}

/** The page's one call of "send_message": a chat's send, or a turn that names less of a chat's
 *  settings (the translator's). */
export const sendMessage = <A extends object = SendArgs>(args: A) =>
  invoke<Message>('send_message', args as unknown as Record<string, unknown>);

export interface RegenerateArgs extends ModelArgs, TurnSettingsArgs {
  conversationId: string;
  /** The reply to answer again; the new reply becomes its sibling. */
  messageId: string;
}
export const regenerateMessage = (args: RegenerateArgs) =>
  invoke<unknown>('regenerate_message', args as unknown as Record<string, unknown>);

export const stopGeneration = (conversationId: string) =>
  invoke<unknown>('stop_generation', { conversationId });
