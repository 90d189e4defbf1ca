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
