// What the back end is doing for one message before the model answers: deciding whether to
// search, searching, and fetching the pages the user named or the search found. Folded from its
// events; a payload that is not what it should be changes nothing.
import type { Payload } from '../events/router';

export interface SearchStatus {
  phase: 'deciding' | 'searching' | 'skipped' | 'done' | 'failed';
  query: string | null;
  results: number | null;
  error: string | null;
}
export interface FetchStatus {
  total: number;
  done: number;
  complete: boolean;
}
export interface MessageProgress {
  search: SearchStatus | null;
  fetch: FetchStatus | null;
}

export const PROGRESS_EVENTS = [
  'search-decision-started',
  'search-decision-complete',
  'search-completed',
  'attachment-processing-started',
  'attachment-update',
  'attachment-processing-complete',
] as const;

const text = (v: unknown) => (typeof v === 'string' ? v : null);
const count = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null);

/** The progress after one event, or the same object when the event does not change it. */
export function foldProgress(prev: MessageProgress, event: string, p: Payload): MessageProgress {
  switch (event) {
    case 'search-decision-started':
      return { ...prev, search: { phase: 'deciding', query: null, results: null, error: null } };
    case 'search-decision-complete': {
      const d = p.decision && typeof p.decision === 'object' ? (p.decision as Payload) : null;
      if (!d || typeof d.search_needed !== 'boolean') return prev;
      return { ...prev, search: { phase: d.search_needed ? 'searching' : 'skipped', query: text(d.search_query), results: null, error: null } };
    }
    case 'search-completed': {
      const failed = typeof p.search_result_id !== 'string';
      return {
        ...prev,
        search: {
          phase: failed ? 'failed' : 'done',
          query: text(p.query) ?? prev.search?.query ?? null,
          results: failed ? null : count(p.total_results),
          error: failed ? text(p.error) ?? 'The search failed.' : null,
        },
      };
    }
    case 'attachment-processing-started': {
      const total = count(p.total);
      return total === null ? prev : { ...prev, fetch: { total, done: 0, complete: false } };
    }
    case 'attachment-update':
      // Each page stored while fetching is announced once.
      if (!prev.fetch || prev.fetch.complete || typeof p.attachment_id !== 'string') return prev;
      return { ...prev, fetch: { ...prev.fetch, done: Math.min(prev.fetch.total, prev.fetch.done + 1) } };
    case 'attachment-processing-complete': {
      if (!prev.fetch) return prev;
      const ids = Array.isArray(p.fetch_result_ids) ? p.fetch_result_ids.filter((i) => typeof i === 'string').length : prev.fetch.done;
      return { ...prev, fetch: { total: prev.fetch.total, done: Math.min(prev.fetch.total, ids), complete: true } };
    }
    default:
      return prev;
  }
}

/** One line for the user, or null when nothing is under way. */
export function progressText(s: MessageProgress): string[] {
  const lines: string[] = [];
  const q = s.search?.query ? ` for "${s.search.query}"` : '';
  switch (s.search?.phase) {
    case 'deciding': lines.push('Deciding whether to search the web…'); break;
    case 'searching': lines.push(`Searching the web${q}…`); break;
    case 'done': lines.push(`Searched the web${q}: ${s.search.results ?? 0} results`); break;
    case 'failed': lines.push(`Web search failed: ${s.search.error}`); break;
  }
  if (s.fetch && s.fetch.total > 0)
    lines.push(s.fetch.complete ? `Fetched ${s.fetch.done} of ${s.fetch.total} pages` : `Fetching pages… ${s.fetch.done} of ${s.fetch.total}`);
  return lines;
}
