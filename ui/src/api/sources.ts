// What a message's sources hold: a fetched page's stored text and a web search's result items.
import { invoke } from '../bridge/bridge';

export interface SearchResultItem {
  title: string;
  url: string;
  snippet: string;
}

export const readFetchContent = (storagePath: string) => invoke<string>('read_fetch_content', { storagePath });
export const getSearchResultItems = (searchResultId: string) =>
  invoke<SearchResultItem[]>('get_search_result_items', { searchResultId });

/** Why a message's web search ran, or did not. */
export interface SearchDecision {
  id: string;
  reasoning: string;
  search_needed: boolean;
  search_query: string | null;
}

/** The stored decision, read defensively: null when the answer is not one. */
export async function getSearchDecision(id: string): Promise<SearchDecision | null> {
  const r = await invoke<unknown>('get_search_decision', { id });
  if (!r || typeof r !== 'object') return null;
  const d = r as Record<string, unknown>;
  if (typeof d.search_needed !== 'boolean') return null;
  return {
    id,
    reasoning: typeof d.reasoning === 'string' ? d.reasoning : '',
    search_needed: d.search_needed,
    search_query: typeof d.search_query === 'string' ? d.search_query : null,
  };
}
