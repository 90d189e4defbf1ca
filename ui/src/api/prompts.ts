import { invoke } from '../bridge/bridge';

export interface Prompt {
  id: string;
  name: string;
  content: string;
  description: string | null;
  category: string | null;
  is_system: boolean;
  is_starred: boolean;
  created_at: string;
  updated_at: string;
}

export interface PromptRequest {
  name: string;
  content: string;
  description: string | null;
  category: string | null;
}

export const getPrompt = (id: string) => invoke<Prompt | null>('get_prompt', { id });
export const listPrompts = () => invoke<Prompt[]>('list_prompts');
export const createPrompt = (req: PromptRequest) => invoke<Prompt>('create_prompt', { req });
export const updatePrompt = (id: string, req: PromptRequest) => invoke<Prompt>('update_prompt', { id, req });
export const deletePrompt = (id: string) => invoke<null>('delete_prompt', { id });
export const togglePromptStar = (id: string) => invoke<Prompt>('toggle_prompt_star', { id });
