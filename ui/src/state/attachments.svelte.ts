// The attachments waiting for the next message.
import * as files from '../api/files';
import { openFileDialog } from '../api/shell';
import { describe } from '../lib/log';
import { baseName, bytesToBase64, dialogPaths, kindOf, mimeOf, pack, tooLargeText, type FileAttachmentInput, type ImageAttachmentInput } from './attachments';

export interface Pending {
  id: number;
  name: string;
  size: number;
  state: 'reading' | 'ready' | 'error';
  packed?: ReturnType<typeof pack>;
  error?: string;
}

class Attachments {
  items = $state<Pending[]>([]);
  refusal = $state<string | null>(null);
  private next = 1;

  async add(files: File[]): Promise<void> {
    this.refusal = null;
    if (!files.length) return;
    const total = this.items.reduce((n, p) => n + p.size, 0) + files.reduce((n, f) => n + f.size, 0);
    const refused = tooLargeText(total);
    if (refused) {
      this.refusal = refused;
      return;
    }
    await Promise.all(files.map((f) => this.read(f)));
  }

  /**
   * Asks the window's file dialog for files or one folder and attaches what it answers. False
   * when no dialog could open (a page without the window), so the caller can offer its own picker.
   */
  async pick(directory: boolean): Promise<boolean> {
    let answer: unknown;
    try {
      answer = await openFileDialog({ multiple: !directory, directory });
    } catch {
      return false;
    }
    const paths = dialogPaths(answer);
    if (directory) await Promise.all(paths.map((p) => this.addFolder(p)));
    else await this.addPaths(paths);
    return true;
  }

  /** Picked files named by their paths: sizes first, so nothing over the limit is read. */
  async addPaths(paths: string[]): Promise<void> {
    this.refusal = null;
    if (!paths.length) return;
    let sizes: number[];
    try {
      sizes = await Promise.all(paths.map((path) => files.getPathFileSize(path)));
    } catch (e) {
      this.refusal = describe(e);
      return;
    }
    const total = this.items.reduce((n, p) => n + p.size, 0) + sizes.reduce((n, s) => n + s, 0);
    const refused = tooLargeText(total);
    if (refused) {
      this.refusal = refused;
      return;
    }
    await Promise.all(paths.map((path, i) => this.track(baseName(path), sizes[i], () => readPath(path))));
  }

  /** A folder, attached as its one-level listing under its name with a trailing "/". */
  async addFolder(path: string): Promise<void> {
    this.refusal = null;
    const name = baseName(path) + '/';
    await this.track(name, 0, async () => {
      const content = await files.listFolderForAttachment(path);
      return pack({ name, mime: 'text/plain', text: content });
    }, (content) => new TextEncoder().encode(content).length);
  }

  private async track(
    name: string,
    size: number,
    read: () => Promise<ReturnType<typeof pack>>,
    sizeOf?: (content: string) => number,
  ): Promise<void> {
    const item: Pending = { id: this.next++, name, size, state: 'reading' };
    this.items.push(item);
    const set = (patch: Partial<Pending>) => {
      const i = this.items.findIndex((p) => p.id === item.id);
      if (i >= 0) this.items[i] = { ...this.items[i], ...patch };
    };
    try {
      const packed = await read();
      const content = 'file' in packed ? packed.file.content : '';
      set({ state: 'ready', packed, ...(sizeOf ? { size: sizeOf(content) } : {}) });
    } catch (e) {
      set({ state: 'error', error: describe(e) });
    }
  }

  private read(f: File): Promise<void> {
    return this.track(f.name, f.size, async () => {
      const kind = kindOf(f.name, f.type);
      if (kind === 'text') return pack({ name: f.name, mime: f.type, text: await f.text() });
      const bytes = new Uint8Array(await f.arrayBuffer());
      let pdfText: string | undefined;
      if (kind === 'pdf')
        pdfText = await files.extractPdfTextFromBase64(bytesToBase64(bytes)).catch(() => '');
      return pack({ name: f.name, mime: f.type, bytes, pdfText });
    });
  }

  remove(id: number): void {
    this.items = this.items.filter((p) => p.id !== id);
    this.refusal = null;
  }

  get busy(): boolean {
    return this.items.some((p) => p.state === 'reading');
  }

  /** What the next send carries; none of either kind as null. */
  packed(): { files: FileAttachmentInput[] | null; images: ImageAttachmentInput[] | null } {
    const files: FileAttachmentInput[] = [];
    const images: ImageAttachmentInput[] = [];
    for (const p of this.items) {
      if (!p.packed) continue;
      if ('file' in p.packed) files.push(p.packed.file);
      else images.push(p.packed.image);
    }
    return { files: files.length ? files : null, images: images.length ? images : null };
  }

  clear(): void {
    this.items = [];
    this.refusal = null;
  }
}

/** One picked file read by the back end, as its kind is packed. */
async function readPath(path: string): Promise<ReturnType<typeof pack>> {
  const name = baseName(path);
  const mime = mimeOf(name);
  const kind = kindOf(name, mime);
  if (kind === 'text') return pack({ name, mime, text: await files.readTextFileFromPath(path) });
  const [base64, pdfText] = await Promise.all([
    files.readFileAsBase64(path),
    kind === 'pdf' ? files.extractPdfTextFromPath(path).catch(() => '') : Promise.resolve(undefined),
  ]);
  return pack({ name, mime, base64, pdfText });
}

export const attachments = new Attachments();
