import { invoke } from '../bridge/bridge';

/** The fields a preset form writes; on update a null clears the field. */
export interface PresetFields {
  name: string;
  description: string | null;
  temperature: number | null;
  max_tokens: number | null;
  top_p: number | null;
  frequency_penalty: number | null;
  presence_penalty: number | null;
  additional_params: unknown;
}

/** A preset as the back end answers it. */
export interface Preset extends PresetFields {
  id: string;
  is_system: boolean;
  is_default: boolean;
  created_at: string;
  updated_at: string;
}

export const listPresets = () => invoke<Preset[]>('list_model_parameter_presets');
export const createPreset = (req: PresetFields & { is_default?: boolean }) =>
  invoke<Preset>('create_model_parameter_preset', { req });
export const updatePreset = (id: string, req: PresetFields) =>
  invoke<Preset>('update_model_parameter_preset', { id, req });
export const setDefaultPreset = (id: string) => invoke<Preset>('set_default_model_parameter_preset', { id });
export const deletePreset = (id: string) => invoke<null>('delete_model_parameter_preset', { id });
