// Files the user drops, pastes or picks for the next message, and how each is packed for the
// back end: a text file as its text, a PDF as its extracted text with the file itself, office
// documents and videos as the file with no text, images apart.

import type { FileAttachmentInput, ImageAttachmentInput } from '../api/chat';

export type { FileAttachmentInput, ImageAttachmentInput };

export type AttachmentKind = 'text' | 'pdf' | 'office' | 'video' | 'image';

const OFFICE = ['docx', 'docm', 'xlsx', 'xlsm', 'pptx', 'pptm'];
const VIDEO = ['mp4', 'mov', 'm4v', 'webm', 'mkv', 'avi'];
const IMAGE = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp'];

export const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};

export function kindOf(name: string, mime: string): AttachmentKind {
  const ext = extensionOf(name);
  if (ext === 'pdf' || mime === 'application/pdf') return 'pdf';
  if (OFFICE.includes(ext)) return 'office';
  if (VIDEO.includes(ext) || mime.startsWith('video/')) return 'video';
  if (IMAGE.includes(ext) || mime.startsWith('image/')) return 'image';
  return 'text';
}

const MIME: Record<string, string> = {
  pdf: 'application/pdf',
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', bmp: 'image/bmp',
  mp4: 'video/mp4', mov: 'video/quicktime', m4v: 'video/x-m4v', webm: 'video/webm', mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  docm: 'application/vnd.ms-word.document.macroEnabled.12',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  xlsm: 'application/vnd.ms-excel.sheet.macroEnabled.12',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  pptm: 'application/vnd.ms-powerpoint.presentation.macroEnabled.12',
};

/** The media type of a file named by a path, where no browser told us one. */
export const mimeOf = (name: string) => MIME[extensionOf(name)] ?? 'text/plain';

/** The last segment of a path, without a trailing "/". */
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || trimmed || '/';
}

/** What the file dialog answered: nothing, one path or several, anything else as nothing. */
export function dialogPaths(answer: unknown): string[] {
  if (typeof answer === 'string') return answer ? [answer] : [];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === 'string' && p !== '');
  return [];
}

export const MAX_TOTAL_BYTES = 209_715_200;

/** The refusal for attachments over the limit, before any of them is read. */
export function tooLargeText(totalBytes: number): string | null {
  if (totalBytes <= MAX_TOTAL_BYTES) return null;
  const mb = (totalBytes / 1_048_576).toFixed(1);
  return `Attachments are too large to send (${mb} MB, limit 200 MB). Remove some attachments, or put large files in the working directory and ask the assistant to read them with its tools.`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let out = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) out += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(out);
}

/** One file read for sending: its text, or its bytes, as its kind needs. */
export interface ReadFile {
  name: string;
  mime: string;
  text?: string;
  bytes?: Uint8Array;
  /** The bytes already in base64, as the back end reads a picked path. */
  base64?: string;
  /** A PDF's extracted text. */
  pdfText?: string;
}

export function pack(f: ReadFile): { file: FileAttachmentInput } | { image: ImageAttachmentInput } {
  const kind = kindOf(f.name, f.mime);
  const b64 = () => f.base64 ?? bytesToBase64(f.bytes ?? new Uint8Array());
  switch (kind) {
    case 'image': {
      const mimeType = f.mime || 'image/png';
      return { image: { name: f.name, base64: `data:${mimeType};base64,${b64()}`, mimeType } };
    }
    case 'pdf':
      return { file: { name: f.name, content: f.pdfText ?? '', base64: b64(), mimeType: 'application/pdf' } };
    case 'office':
    case 'video':
      return { file: { name: f.name, content: '', base64: b64(), mimeType: f.mime || 'application/octet-stream' } };
    case 'text':
      return { file: { name: f.name, content: f.text ?? '', mimeType: f.mime || 'text/plain' } };
  }
}

/** How a file waiting to be sent can be looked at before it goes: a picture, or an office document's text. */
export type Preview =
  | { kind: 'image'; src: string }
  | { kind: 'office'; base64: string; fileName: string }
  | null;

export function previewOf(packed: ReturnType<typeof pack> | undefined): Preview {
  if (!packed) return null;
  if ('image' in packed) return { kind: 'image', src: packed.image.base64 };
  const f = packed.file;
  return kindOf(f.name, f.mimeType) === 'office' && f.base64 ? { kind: 'office', base64: f.base64, fileName: f.name } : null;
}
