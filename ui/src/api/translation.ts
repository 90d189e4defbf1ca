import { invoke } from '../bridge/bridge';
import { sendMessage } from './chat';

export interface TranslationEntry {
  id: string;
  source_text: string;
  translated_text: string;
  source_language: string;
  target_language: string;
  model_id: string | null;
  created_at: string;
}

export const listTranslationHistory = () => invoke<TranslationEntry[]>('list_translation_history');
export const addTranslationHistoryEntry = (req: Omit<TranslationEntry, 'id' | 'created_at'>) =>
  invoke<TranslationEntry | null>('add_translation_history_entry', { req });
export const deleteTranslationHistoryEntry = (id: string) => invoke<null>('delete_translation_history_entry', { id });
export const clearTranslationHistory = () => invoke<null>('clear_translation_history');
export const getSystemLocales = () => invoke<string[]>('get_system_locales');
export const detectLanguage = (text: string) =>
  invoke<{ language: string | null; confidence: number; reliable: boolean }>('detect_language', { text });

/** The settings keys the translator keeps its choices under. */
export const TRANSLATION_KEYS = {
  historyEnabled: 'translation_history_enabled',
  primary: 'translation_primary_language',
  secondary: 'translation_secondary_language',
  setByUser: 'translation_languages_set_by_user',
  recent: 'translation_recent_languages',
  lastTarget: 'translation_last_target',
  hintDismissed: 'translation_defaults_hint_dismissed',
  dismissedSuggestions: 'translation_dismissed_primary_suggestions',
} as const;

/** The reserved title of the scratch conversation a translation runs in. */
export const TRANSLATION_TITLE = '__translation__';

/** A translation's turn: the text and the model, and nothing of a chat's own settings. */
export interface TranslationSend {
  conversationId: string;
  content: string;
  provider: string;
  model: string;
  apiKey: string | null;
  baseUrl: string | null;
  apiStyle: string | null;
  systemPrompt: string;
  modelDbId: string | null;
  includeHistory: false;
  searchEnabled: false;
  useProviderDefaults: true;
  disableTools: true;
}
export const sendTranslation = (args: TranslationSend) => sendMessage(args);
