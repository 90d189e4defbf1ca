// A chat's settings as its form holds them, and back: the fields are kept as typed, so that a
// number being written is not rewritten under the user's hands, and checked only when saved.
import type { UpdateConversationSettingsRequest } from '../api/conversations';
import type { ConversationSettings, ParameterOverrides } from '../api/types';
import { SAMPLING, type SamplingKey } from './sampling';

/** Where a turn's model parameters come from. */
export type ParamMode = 'model' | 'defaults' | 'custom' | 'preset';
export type PromptMode = ConversationSettings['system_prompt_mode'];

/** The numbers a chat may set of its own: the sampling catalogue's. */
export const PARAMETERS = SAMPLING;

export type ParameterKey = SamplingKey;

export interface SettingsForm {
  paramMode: ParamMode;
  params: Record<ParameterKey, string>;
  presetId: string;
  systemMode: PromptMode;
  systemPromptId: string;
  systemText: string;
  userMode: PromptMode;
  userPromptId: string;
  userText: string;
  contextCount: string;
  workingDirectory: string;
  permissionMode: ConversationSettings['permission_mode'];
}

const text = (v: number | null | undefined) => (typeof v === 'number' ? String(v) : '');

export function formOf(s: ConversationSettings): SettingsForm {
  const o = s.parameter_overrides ?? {};
  return {
    paramMode: s.use_provider_defaults ? 'defaults' : s.use_custom_parameters ? 'custom'
      : s.selected_preset_id ? 'preset' : 'model',
    params: Object.fromEntries(SAMPLING.map((p) => [p.key, text(o[p.key])])) as Record<ParameterKey, string>,
    presetId: s.selected_preset_id ?? '',
    systemMode: s.system_prompt_mode,
    systemPromptId: s.selected_system_prompt_id ?? '',
    systemText: s.custom_system_prompt ?? '',
    userMode: s.user_prompt_mode,
    userPromptId: s.selected_user_prompt_id ?? '',
    userText: s.custom_user_prompt ?? '',
    contextCount: text(s.context_message_count),
    workingDirectory: s.working_directory ?? '',
    permissionMode: s.permission_mode,
  };
}

/** A typed number, or null for an empty field; throws the text to show for anything else. */
function number(label: string, v: string, whole: boolean, max = Number.MAX_SAFE_INTEGER): number | null {
  const t = v.trim();
  if (t === '') return null;
  const n = Number(t);
  if (!Number.isFinite(n)) throw `${label} must be a number.`;
  if (whole && (!Number.isInteger(n) || Math.abs(n) > max)) throw `${label} must be a whole number.`;
  return n;
}

/**
 * The update that stores the form. Every field is named, so that what the form shows is what is
 * stored; the numbers and texts of a mode not chosen are kept all the same, for when the user
 * comes back to it. Throws the text to show when a field cannot be stored.
 */
export function requestOf(f: SettingsForm): UpdateConversationSettingsRequest {
  const overrides: ParameterOverrides = {};
  for (const p of PARAMETERS) {
    const v = number(p.label, f.params[p.key], p.whole);
    if (v !== null) overrides[p.key] = v;
  }
  if (f.paramMode === 'preset' && !f.presetId) throw 'Choose a preset.';
  if (f.systemMode === 'existing' && !f.systemPromptId) throw 'Choose a system prompt from the library.';
  if (f.userMode === 'existing' && !f.userPromptId) throw 'Choose a prompt from the library to add to each message.';
  return {
    use_provider_defaults: f.paramMode === 'defaults',
    use_custom_parameters: f.paramMode === 'custom',
    parameter_overrides: overrides,
    // The preset applies only in its own mode; the program reads it whenever one is selected.
    selected_preset_id: f.paramMode === 'preset' ? f.presetId : null,
    system_prompt_mode: f.systemMode,
    selected_system_prompt_id: f.systemPromptId || null,
    custom_system_prompt: f.systemText || null,
    user_prompt_mode: f.userMode,
    selected_user_prompt_id: f.userPromptId || null,
    custom_user_prompt: f.userText || null,
    context_message_count: number('Earlier messages sent', f.contextCount, true, 2 ** 31 - 1),
    working_directory: f.workingDirectory.trim() || null,
    permission_mode: f.permissionMode,
  };
}

/**
 * The form shown over `from` moved onto `to`, the row as it now stands after a change made
 * elsewhere (the tools panel, a review notice): a field the user has not touched takes the new
 * value, and what they typed stays.
 */
export function rebase(form: SettingsForm, from: ConversationSettings, to: ConversationSettings): SettingsForm {
  const was = formOf(from);
  const now = formOf(to);
  const out = { ...form, params: { ...form.params } };
  for (const k of Object.keys(now) as (keyof SettingsForm)[]) {
    if (k === 'params') continue;
    if (form[k] === was[k]) (out as Record<string, unknown>)[k] = now[k];
  }
  for (const p of SAMPLING) if (form.params[p.key] === was.params[p.key]) out.params[p.key] = now.params[p.key];
  return out;
}
