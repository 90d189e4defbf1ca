// Local files and folders the composer reads through the back end: picked files, a folder's
// listing, a PDF's text, and the working directory's entries offered as "@" mentions.
import { invoke } from '../bridge/bridge';

export const getPathFileSize = (path: string) => invoke<number>('get_path_file_size', { path });
export const readTextFileFromPath = (path: string) => invoke<string>('read_text_file_from_path', { path });
export const readFileAsBase64 = (path: string) => invoke<string>('read_file_as_base64', { path });
export const listFolderForAttachment = (path: string) => invoke<string>('list_folder_for_attachment', { path });
export const extractPdfTextFromPath = (path: string) => invoke<string>('extract_pdf_text_from_path', { path });
export const extractPdfTextFromBase64 = (base64: string) =>
  invoke<string>('extract_pdf_text_from_base64', { base64 });
/** The entries below `root`, as the back end lists them; the page reads them defensively. */
export const listMentionCandidates = (root: string) => invoke<unknown>('list_mention_candidates', { root });

// Stored attachments read back for the viewer, by their path inside the attachments folder.
/** A stored file's text; a stored PDF's extracted text. */
export const readFileContent = (storagePath: string) => invoke<string>('read_file_content', { storagePath });
/** The text of a stored office document; its stored path's extension chooses the format. */
export const extractOfficeTextFromStorage = (storagePath: string) =>
  invoke<string>('extract_office_text_from_storage', { storagePath });
/** The text of an office document not stored yet; `fileName` chooses the format. */
export const extractOfficeTextFromBase64 = (base64: string, fileName: string) =>
  invoke<string>('extract_office_text_from_base64', { base64, fileName });
/** Puts an image that is not stored (a data URL or bare base64) on the clipboard. */
export const copyImageDataToClipboard = (base64Data: string) =>
  invoke<null>('copy_image_to_clipboard', { base64Data });
