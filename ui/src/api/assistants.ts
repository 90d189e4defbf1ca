import { invoke } from '../bridge/bridge';

export interface AssistantFields {
  name: string;
  role: string | null;
  description: string | null;
  system_prompt: string;
  user_prompt: string | null;
  /** The id of a models row. */
  model_id: string;
  model_parameter_preset_id: string | null;
  tool_ids: string[];
  skill_ids: string[];
  avatar_type: string;
  avatar_bg: string | null;
  avatar_text: string | null;
  /** Not used by this page; kept as stored, since an update writes every field. */
  avatar_image_path: string | null;
  /** With `avatar_type` "image", the avatar's own picture as a data address (see lib/avatarPicture). */
  avatar_image_url: string | null;
  group_name: string | null;
  is_starred: boolean;
}

export interface Assistant extends AssistantFields {
  id: string;
  created_at: string;
  updated_at: string;
}

export const listAssistants = () => invoke<Assistant[]>('list_assistants');
export const createAssistant = (req: AssistantFields) => invoke<Assistant>('create_assistant', { req });
export const updateAssistant = (id: string, req: AssistantFields) => invoke<Assistant>('update_assistant', { id, req });
export const deleteAssistant = (id: string) => invoke<null>('delete_assistant', { id });
