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
