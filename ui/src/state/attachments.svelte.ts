// The attachments waiting for the next message.
import { invoke } from '../bridge/bridge';
import { describe } from '../lib/log';
import { bytesToBase64, kindOf, pack, tooLargeText, type FileAttachmentInput, type ImageAttachmentInput } from './attachments';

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

  private async read(f: File): Promise<void> {
    const item: Pending = { id: this.next++, name: f.name, size: f.size, state: 'reading' };
    this.items.push(item);
    const set = (patch: Partial<Pending>) => {
      const i = this.items.findIndex((p) => p.id === item.id);
      if (i >= 0) this.items[i] = { ...this.items[i], ...patch };
    };
    try {
      const kind = kindOf(f.name, f.type);
      if (kind === 'text') {
        set({ state: 'ready', packed: pack({ name: f.name, mime: f.type, text: await f.text() }) });
        return;
      }
      const bytes = new Uint8Array(await f.arrayBuffer());
      let pdfText: string | undefined;
      if (kind === 'pdf')
        pdfText = await invoke<string>('extract_pdf_text_from_base64', { base64: bytesToBase64(bytes) }).catch(() => '');
      set({ state: 'ready', packed: pack({ name: f.name, mime: f.type, bytes, pdfText }) });
    } catch (e) {
      set({ state: 'error', error: describe(e) });
    }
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

export const attachments = new Attachments();
