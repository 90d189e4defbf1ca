// Stored attachments as the page shows them. The back end answers a stored file's local path;
// the window loads it through its asset scheme, while a page served by the headless bridge has
// no such scheme and reads the bytes through the file-system plug-in into a data URL.
import { bridgeKind, invoke } from '../bridge/bridge';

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

/** The local path of a stored file, inside the attachments folder. */
export const getAttachmentPath = (storagePath: string) =>
  invoke<string>('get_attachment_url', { storagePath });

/** The asset-scheme address of a local path: each segment percent-encoded, slashes kept. */
export function assetUrl(path: string): string {
  return 'asset://localhost' + path.split('/').map(encodeURIComponent).join('/');
}

export function dataUrl(mime: string, bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return `data:${mime};base64,${btoa(binary)}`;
}

/** An address the page can load a stored image from. Rejects when the file cannot be read. */
export async function attachmentImageUrl(a: FileAttachment): Promise<string> {
  const path = await getAttachmentPath(a.storage_path);
  if (bridgeKind() === 'window') return assetUrl(path);
  const bytes = await invoke<number[]>('plugin:fs|read_file', { path });
  return dataUrl(a.mime_type, Uint8Array.from(bytes));
}

/** Puts a stored image on the clipboard; the back end reads the file, so the copy is the original. */
export const copyImageToClipboard = (storagePath: string) => invoke<null>('copy_image_to_clipboard', { storagePath });

/** Brings the conversation's attachment files that only the sync container holds onto this device. */
export const fetchConversationBlobs = (conversationId: string) =>
  invoke<unknown>('fetch_conversation_blobs', { conversationId });
