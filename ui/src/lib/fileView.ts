// How a stored attachment opens, and which addresses a source may open as a link. A stored
// file's name, type and path come from whoever sent it: nothing here trusts them to be what
// they say, it only picks which reader the back end is asked to use.

export type ViewKind = 'image' | 'office' | 'text';

// The documents whose text the back end extracts; it chooses by the stored path's extension.
const OFFICE = ['docx', 'docm', 'xlsx', 'xlsm', 'pptx', 'pptm'];
// Files that are neither text nor readable as such: they stay a name.
const BINARY = ['mp4', 'mov', 'm4v', 'webm', 'mkv', 'avi', 'zip', 'gz', 'tgz', '7z', 'rar', 'exe', 'dll', 'so',
  'dmg', 'iso', 'bin', 'doc', 'xls', 'ppt', 'mp3', 'wav', 'ogg', 'flac', 'woff', 'woff2', 'ttf', 'otf'];
const BINARY_MIME = /^(video|audio|font)\//;

const extension = (path: string) => {
  const last = path.slice(path.lastIndexOf('/') + 1);
  const dot = last.lastIndexOf('.');
  return dot > 0 ? last.slice(dot + 1).toLowerCase() : '';
};

/**
 * How a stored file opens: as an image, as an office document's extracted text, or as text
 * (a PDF's text included: the back end extracts it); null when it is only shown by name.
 */
export function viewKindOf(f: { mime_type: string; storage_path: string }): ViewKind | null {
  const mime = f.mime_type.toLowerCase();
  const ext = extension(f.storage_path);
  if (mime.startsWith('image/')) return 'image';
  if (OFFICE.includes(ext)) return 'office';
  if (ext === 'pdf' || mime === 'application/pdf') return 'text';
  if (BINARY.includes(ext) || BINARY_MIME.test(mime) || mime === 'application/octet-stream') return null;
  return 'text';
}

/** An address a source opens in the browser: only web pages, as the parser reads them. */
export function sourceLink(url: string): string | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : null;
}

/** Text longer than `cap` characters shown cut, with how much was left out; the whole text otherwise. */
export function capped(text: string, cap: number): { shown: string; hidden: number } {
  if (text.length <= cap) return { shown: text, hidden: 0 };
  // Never cut a surrogate pair in two.
  let end = cap;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return { shown: text.slice(0, end), hidden: text.length - end };
}

/** A piece of an office document's text: the reader marks headings and list items as Markdown does. */
export type OfficeBlock =
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'list'; items: { depth: number; text: string }[] }
  | { kind: 'text'; text: string };

/**
 * An office document's extracted text as its headings ("# " to "###### "), its runs of list
 * items ("- ", two blanks before it for each level down) and the text between, which keeps its
 * own lines (a table's rows, a slide's marks). Only these marks are read: the rest stays text.
 */
export function officeBlocks(text: string): OfficeBlock[] {
  const blocks: OfficeBlock[] = [];
  let para: string[] = [];
  const endPara = () => {
    if (para.length) blocks.push({ kind: 'text', text: para.join('\n') });
    para = [];
  };
  for (const line of text.split(/\r?\n/)) {
    const heading = /^(#{1,6}) (.*\S.*)$/.exec(line);
    const item = /^((?: {2})*)- (.*)$/.exec(line);
    if (heading) {
      endPara();
      blocks.push({ kind: 'heading', level: heading[1].length, text: heading[2].trim() });
    } else if (item) {
      endPara();
      const last = blocks.at(-1);
      const entry = { depth: item[1].length / 2, text: item[2] };
      if (last?.kind === 'list') last.items.push(entry);
      else blocks.push({ kind: 'list', items: [entry] });
    } else if (line.trim() === '') {
      endPara();
    } else {
      para.push(line);
    }
  }
  endPara();
  return blocks;
}
