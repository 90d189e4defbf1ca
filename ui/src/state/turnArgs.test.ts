import { expect, test } from 'vitest';
import type { ConversationSettings } from '../api/types';
import { turnSettingsArgs } from './turnArgs';

const base: ConversationSettings = {
  conversation_id: 'c', use_provider_defaults: false, use_custom_parameters: false, parameter_overrides: {},
  context_message_count: null, selected_preset_id: null, system_prompt_mode: 'none', selected_system_prompt_id: null,
  custom_system_prompt: null, user_prompt_mode: 'none', selected_user_prompt_id: null, custom_user_prompt: null,
  enabled_mcp_server_ids: [], enabled_skill_ids: [], permission_mode: 'ask',
};
const preset = { temperature: 0.3, max_tokens: 100, top_p: null, frequency_penalty: null, presence_penalty: null };

test.each<[string, Partial<ConversationSettings>, object, object]>([
  ['provider defaults send no parameters, even with a preset and custom ones',
    { use_provider_defaults: true, use_custom_parameters: true, parameter_overrides: { temperature: 1 }, selected_preset_id: 'p' },
    {}, { useProviderDefaults: true, parameterOverrides: null }],
  ['custom parameters are sent as set', { use_custom_parameters: true, parameter_overrides: { temperature: 0.7, max_tokens: 5 }, selected_preset_id: 'p' },
    {}, { parameterOverrides: { temperature: 0.7, max_tokens: 5 } }],
  // The program applies the selected preset whole, its extra parameters included; numbers sent
  // from here would win over it and drop those, even with the preset's numbers at hand.
  ['a selected preset sends no parameters, whatever custom ones are stored',
    { selected_preset_id: 'p', parameter_overrides: { temperature: 0.9 } },
    { preset }, { useProviderDefaults: false, parameterOverrides: null }],
  ['a custom system prompt is sent, an existing one as the library text',
    { system_prompt_mode: 'custom', custom_system_prompt: 'Be brief.', user_prompt_mode: 'existing', selected_user_prompt_id: 'u' },
    { userPrompt: 'Library text' }, { systemPrompt: 'Be brief.', userPrompt: 'Library text' }],
  ['prompt mode none sends none, whatever text is stored', { system_prompt_mode: 'none', custom_system_prompt: 'x' },
    {}, { systemPrompt: null }],
  ['a context count limits only when above 0', { context_message_count: 0 }, {}, { contextMessageCount: null }],
  ['a context count of 8 is sent', { context_message_count: 8 }, {}, { contextMessageCount: 8 }],
])('%s', (_name, over, lookup, expected) => {
  expect(turnSettingsArgs({ ...base, ...over }, lookup)).toMatchObject(expected);
});
