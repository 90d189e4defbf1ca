// File mentions typed in the composer: "@" then part of a path under the working directory.
// The back end lists every file; the page ranks them and keeps the first few.

export const MAX_SHOWN = 8;

/** The mention being typed at the caret: where its "@" is and what follows it, or null. */
export function mentionAt(text: string, caret: number): { start: number; query: string } | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  // An "@" inside a word (an e-mail address) starts no mention, and a mention ends at white space.
  if (at > 0 && !/\s/.test(before[at - 1])) return null;
  const query = before.slice(at + 1);
  if (/\s/.test(query)) return null;
  return { start: at, query };
}

/** Paths whose text or file name starts with the query first, then those holding it; shorter first. */
export function rankMentions(paths: readonly unknown[], query: string, limit = MAX_SHOWN): string[] {
  const q = query.toLowerCase();
  const scored: { path: string; rank: number }[] = [];
  for (const p of paths) {
    if (typeof p !== 'string' || !p) continue;
    const lower = p.toLowerCase();
    const name = lower.slice(lower.lastIndexOf('/') + 1);
    const rank = lower.startsWith(q) || name.startsWith(q) ? 0 : lower.includes(q) ? 1 : -1;
    if (rank >= 0) scored.push({ path: p, rank });
  }
  scored.sort((a, b) => a.rank - b.rank || a.path.length - b.path.length || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  return scored.slice(0, limit).map((s) => s.path);
}

/** The text with the mention at `start`..`caret` replaced by the chosen path and a space; the new caret. */
export function insertMention(text: string, start: number, caret: number, path: string): { text: string; caret: number } {
  const inserted = '@' + path + ' ';
  return { text: text.slice(0, start) + inserted + text.slice(caret), caret: start + inserted.length };
}
