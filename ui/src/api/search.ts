import { invoke } from '../bridge/bridge';
import type { ChatSearchResults } from './types';

export const SEARCH_LIMIT = 20;

export const searchChatHistory = (query: string) =>
  invoke<ChatSearchResults>('search_chat_history', { query, limit: SEARCH_LIMIT, offset: 0 });
