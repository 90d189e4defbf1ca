import { invoke } from '../bridge/bridge';

/** Earlier inputs, as texts. */
export const getPromptHistory = () => invoke<string[]>('get_prompt_history');
export const addPromptHistoryEntry = (content: string) =>
  invoke<null>('add_prompt_history_entry', { content });
