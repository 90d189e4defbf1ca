// Stored attachments as the page shows them (a stored image is drawn from the program's fitting
// of it: state/pictures.ts).
import { invoke } from '../bridge/bridge';

/** One attachment of a message, as `get_message_resources_batch` lists it. */
export interface FileAttachment {
  type: 'file';
  id: string;
  file_name: string;
  file_size: number;
  mime_type: string;
  storage_path: string;
  content_hash: string | null;
  created_at: string;
}

export function isFileAttachment(a: unknown): a is FileAttachment {
  if (!a || typeof a !== 'object') return false;
  const r = a as Record<string, unknown>;
  return r.type === 'file' && typeof r.storage_path === 'string' && typeof r.mime_type === 'string';
}

export const isImage = (a: FileAttachment) => a.mime_type.toLowerCase().startsWith('image/');

/** Puts a stored image on the clipboard; the back end reads the file, so the copy is the original. */
export const copyImageToClipboard = (storagePath: string) => invoke<null>('copy_image_to_clipboard', { storagePath });

/** Brings the conversation's attachment files that only the sync container holds onto this device. */
export const fetchConversationBlobs = (conversationId: string) =>
  invoke<unknown>('fetch_conversation_blobs', { conversationId });
