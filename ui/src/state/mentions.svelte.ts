// The "@" file-mention list of one composer: what is typed, the candidates of the working
// directory (asked once per mention; the directory is the chat's setting as the page holds it),
// and the entry the arrow keys point at.
import { listMentionCandidates } from '../api/files';
import { chatSettings } from './chatSettings.svelte';
import { insertMention, mentionAt, rankMentions } from './mentions';

export class Mentions {
  open = $state(false);
  shown = $state<string[]>([]);
  active = $state(0);
  private at: { start: number; query: string; caret: number } | null = null;
  private candidates: unknown[] | null = null;
  private asking: Promise<void> | null = null;
  private generation = 0;

  /** After each input: opens, narrows or closes the list for the text and caret. */
  typed(text: string, caret: number, conversationId: string | null): void {
    const m = conversationId ? mentionAt(text, caret) : null;
    if (!m) {
      this.close();
      return;
    }
    this.at = { ...m, caret };
    if (!this.candidates && !this.asking) {
      const gen = ++this.generation;
      this.asking = this.load(conversationId!).then((list) => {
        if (gen !== this.generation) return;
        this.candidates = list;
        this.asking = null;
        this.rank();
      });
    }
    this.rank();
  }

  private async load(conversationId: string): Promise<unknown[]> {
    try {
      const root = (await chatSettings.of(conversationId))?.working_directory;
      if (!root) return [];
      const list = await listMentionCandidates(root);
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  private rank(): void {
    if (!this.at) return;
    this.shown = this.candidates ? rankMentions(this.candidates, this.at.query) : [];
    this.active = 0;
    this.open = this.candidates === null || this.shown.length > 0;
  }

  /** A key while the list is open: the path taken, true when the key only moved or closed, false when not ours. */
  key(key: string): string | boolean {
    const n = this.shown.length;
    if (key === 'Escape') {
      this.close();
      return true;
    }
    if (!n) return false;
    if (key === 'ArrowDown') this.active = (this.active + 1) % n;
    else if (key === 'ArrowUp') this.active = (this.active - 1 + n) % n;
    else if (key === 'Enter' || key === 'Tab') return this.shown[this.active];
    else return false;
    return true;
  }

  /** The text with the current mention replaced by `path`, and the caret after it. */
  take(text: string, path: string): { text: string; caret: number } | null {
    if (!this.at) return null;
    const out = insertMention(text, this.at.start, this.at.caret, path);
    this.close();
    return out;
  }

  close(): void {
    this.open = false;
    this.shown = [];
    this.at = null;
    // The next mention asks again: files come and go while the user types.
    this.candidates = null;
    this.asking = null;
    this.generation++;
  }
}
