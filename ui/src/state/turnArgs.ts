// How a conversation's settings and the chosen model become the arguments of a turn.
import type { ModelArgs, TurnSettingsArgs } from '../api/chat';
import type { ConversationSettings, Model, ParameterOverrides, Provider } from '../api/types';
import { SAMPLING_KEYS } from './sampling';

/** The stored key is never in the page: the masked text stands for it. */
export function modelArgs(model: Model, provider: Provider): ModelArgs {
  return {
    provider: provider.provider_type,
    model: model.model_id,
    apiKey: provider.api_key,
    baseUrl: provider.base_url,
    apiStyle: provider.api_style,
    modelDbId: model.id,
    assistantDbId: null,
  };
}

function cleanOverrides(o: ParameterOverrides): ParameterOverrides | null {
  const out: ParameterOverrides = {};
  for (const k of SAMPLING_KEYS) {
    const v = o[k];
    if (typeof v === 'number' && Number.isFinite(v)) out[k] = v;
  }
  return Object.keys(out).length ? out : null;
}

/**
 * Provider defaults win over everything; then the conversation's own parameters, which the
 * program takes from the turn's arguments only. A selected preset is left to the program: it
 * reads the conversation's preset itself, with the extra parameters the preset carries beyond
 * these five numbers, and overrides sent from here would shut it out. A prompt mode "existing"
 * takes the library prompt's text, "custom" the typed one.
 */
export function turnSettingsArgs(
  s: ConversationSettings | null,
  lookup: { systemPrompt?: string | null; userPrompt?: string | null } = {},
): TurnSettingsArgs {
  if (!s) {
    return {
      systemPrompt: null,
      userPrompt: null,
      parameterOverrides: null,
      contextMessageCount: null,
      useProviderDefaults: false,
      disableTools: false,
    };
  }
  const parameterOverrides =
    !s.use_provider_defaults && s.use_custom_parameters ? cleanOverrides(s.parameter_overrides) : null;
  const prompt = (mode: string, custom: string | null, existing: string | null | undefined) =>
    mode === 'custom' ? custom : mode === 'existing' ? (existing ?? null) : null;
  return {
    systemPrompt: prompt(s.system_prompt_mode, s.custom_system_prompt, lookup.systemPrompt),
    userPrompt: prompt(s.user_prompt_mode, s.custom_user_prompt, lookup.userPrompt),
    parameterOverrides,
    contextMessageCount: s.context_message_count && s.context_message_count > 0 ? s.context_message_count : null,
    useProviderDefaults: s.use_provider_defaults,
    disableTools: false,
  };
}
