import { invoke } from '../bridge/bridge';

export interface Skill {
  id: string;
  name: string;
  description: string | null;
  /** "user" for the user's own, "builtin", or an outside source's name. */
  source: string;
  path: string;
  local_path: string | null;
  is_enabled: boolean;
  allow_model_invocation: boolean;
  allow_user_invocation: boolean;
  created_at: string;
  updated_at: string;
}

export interface SkillSource {
  source: string;
  path: string;
  enabled: boolean;
  always_on: boolean;
  exists: boolean;
  synced: boolean;
}

export const listSkills = () => invoke<Skill[]>('list_skills');
export const scanSkills = () => invoke<Skill[]>('scan_skills');
export const toggleSkill = (id: string) => invoke<Skill>('toggle_skill', { id });
export const setAllSkillsEnabled = (enabled: boolean) => invoke<Skill[]>('set_all_skills_enabled', { enabled });
export const deleteSkill = (id: string) => invoke<null>('delete_skill', { id });
export const readSkillContent = (id: string) => invoke<string>('read_skill_content', { id });
export const saveSkillContent = (id: string, content: string) => invoke<Skill>('save_skill_content', { id, content });
export const createUserSkill = (dirName: string, content: string) =>
  invoke<Skill>('create_user_skill', { dirName, content });
export const getSkillSources = () => invoke<SkillSource[]>('get_skill_sources');
export const setSkillSourceEnabled = (source: string, enabled: boolean) =>
  invoke<null>('set_skill_source_enabled', { source, enabled });
export const openSkillsDirectory = (source: string) => invoke<null>('open_skills_directory', { source });
export const openSkillFolder = (id: string) => invoke<null>('open_skill_folder', { id });
