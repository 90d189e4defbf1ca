// The sources stored beside an answer: the pages fetched for it and the web searches it ran.
export interface FetchedPage {
  kind: 'page';
  id: string;
  url: string;
  title: string | null;
  description: string | null;
  storagePath: string | null;
  status: string;
  error: string | null;
  userLink: boolean;
}
export interface WebSearch {
  kind: 'search';
  id: string;
  query: string;
  engine: string;
  total: number | null;
}
export type Source = FetchedPage | WebSearch;

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** The message's contexts as sources, in their stored order; others and malformed ones dropped. */
export function sourcesOf(contexts: unknown[] | undefined): Source[] {
  const out: Source[] = [];
  for (const raw of contexts ?? []) {
    if (!raw || typeof raw !== 'object') continue;
    const c = raw as Record<string, unknown>;
    const id = str(c.id);
    if (!id) continue;
    if (c.type === 'fetch_result' && str(c.url)) {
      out.push({
        kind: 'page', id, url: str(c.url)!, title: str(c.title), description: str(c.description),
        storagePath: str(c.storage_path), status: str(c.status) ?? '', error: str(c.error),
        userLink: c.source_type === 'user_link',
      });
    } else if (c.type === 'search_result' && str(c.query) !== null) {
      out.push({ kind: 'search', id, query: str(c.query)!, engine: str(c.engine) ?? '',
        total: typeof c.total_results === 'number' ? c.total_results : null });
    }
  }
  return out;
}

/** The host a page came from, for its label; the whole text when it is no address. */
export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}
