// Text handed to the composer from elsewhere (the prompt library, an MCP server's prompt): it waits
// here until the composer takes it, so a chat opened after the insert still gets it.

export type InsertMode = 'caret' | 'replace';

interface Pending {
  text: string;
  mode: InsertMode;
}

export const composerInbox = $state<{ pending: Pending | null }>({ pending: null });

const listeners = new Set<() => void>();

/** Hands `text` to the composer: at the caret, or in place of the draft. */
export function insertIntoComposer(text: string, mode: InsertMode = 'caret') {
  composerInbox.pending = { text, mode };
  for (const f of listeners) f();
}

/** Calls `f` on each insert (the settings close on it); answers the unsubscribe. */
export function onComposerInsert(f: () => void): () => void {
  listeners.add(f);
  return () => listeners.delete(f);
}

/** Takes the pending text out of the inbox, if any. */
export function takePending(): Pending | null {
  const p = composerInbox.pending;
  composerInbox.pending = null;
  return p;
}

/** The draft with `text` put in `[start, end)`, and where the caret goes after it. */
export function spliceDraft(draft: string, text: string, start: number, end: number): { draft: string; caret: number } {
  const a = Math.max(0, Math.min(start, draft.length));
  const b = Math.max(a, Math.min(end, draft.length));
  return { draft: draft.slice(0, a) + text + draft.slice(b), caret: a + text.length };
}

/**
 * What is typed in each chat's composer and not sent yet, by chat id ('' for the chat not made
 * yet): a draft stays with the chat it was typed in, as the user goes from chat to chat.
 */
class Drafts {
  private byChat = $state<Record<string, string>>({});

  get(chat: string | null): string {
    return this.byChat[chat ?? ''] ?? '';
  }

  set(chat: string | null, text: string): void {
    const key = chat ?? '';
    if (text) this.byChat[key] = text;
    else delete this.byChat[key];
  }

  /** The chat not made yet was made as `chat` (a change of its settings makes it): its draft goes along. */
  adopt(chat: string): void {
    const text = this.byChat[''];
    delete this.byChat[''];
    if (text && !this.byChat[chat]) this.byChat[chat] = text;
  }
}

export const drafts = new Drafts();
