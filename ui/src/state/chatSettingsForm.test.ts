import { expect, test } from 'vitest';
import type { ConversationSettings } from '../api/types';
import { formOf, rebase, requestOf } from './chatSettingsForm';

// The defaults of a chat with no settings of its own, as the back end answers them.
const defaults: ConversationSettings = {
  conversation_id: 'c', use_provider_defaults: true, use_custom_parameters: false, parameter_overrides: {},
  context_message_count: null, selected_preset_id: null, system_prompt_mode: 'none', selected_system_prompt_id: null,
  custom_system_prompt: null, user_prompt_mode: 'none', selected_user_prompt_id: null, custom_user_prompt: null,
  enabled_mcp_server_ids: ['t1'], enabled_skill_ids: [], permission_mode: 'ask',
};

/** The stored settings once the form's request is written over `s`, as the back end merges it. */
function stored(s: ConversationSettings, req: ReturnType<typeof requestOf>): ConversationSettings {
  const out = { ...s } as Record<string, unknown>;
  for (const [k, v] of Object.entries(req)) {
    if (v !== null) out[k] = v;
    else if (k === 'working_directory') delete out[k];
    else if (k.startsWith('selected_') || k.startsWith('custom_') || k === 'context_message_count') out[k] = null;
  }
  return out as unknown as ConversationSettings;
}

// Each case: settings as stored; the form shown for them and saved unchanged must store them again.
test.each<[string, Partial<ConversationSettings>]>([
  ['the defaults', {}],
  ['every custom parameter', { use_provider_defaults: false, use_custom_parameters: true,
    parameter_overrides: { temperature: 0.7, max_tokens: 512, top_p: 0.9, frequency_penalty: -0.5, presence_penalty: 1.25 } }],
  ['some custom parameters', { use_provider_defaults: false, use_custom_parameters: true, parameter_overrides: { top_p: 0.1 } }],
  ['a preset', { use_provider_defaults: false, selected_preset_id: 'p1' }],
  ["the model's preset", { use_provider_defaults: false }],
  ['library prompts for both', { system_prompt_mode: 'existing', selected_system_prompt_id: 's1',
    user_prompt_mode: 'existing', selected_user_prompt_id: 'u1' }],
  ['custom prompts, a count, a folder and a mode', { system_prompt_mode: 'custom', custom_system_prompt: 'Be brief.',
    user_prompt_mode: 'custom', custom_user_prompt: 'Answer in French.', context_message_count: 6,
    working_directory: '/tmp/w', permission_mode: 'auto' }],
  // A choice left for another mode is kept for when the user comes back to it.
  ['a prompt mode none that keeps the library choice and the text', { system_prompt_mode: 'none',
    selected_system_prompt_id: 's1', custom_system_prompt: 'kept' }],
])('the form stores again what it shows: %s', (_name, over) => {
  const s = { ...defaults, ...over };
  const req = requestOf(formOf(s));
  expect(stored(defaults, req)).toEqual(s);
});

test('a changed form stores every parameter and prompt mode it shows', () => {
  const f = formOf(defaults);
  f.paramMode = 'custom';
  Object.assign(f.params, { temperature: '1', max_tokens: '64', top_p: '0.25', frequency_penalty: '0.5', presence_penalty: '-1' });
  f.systemMode = 'existing';
  f.systemPromptId = 's9';
  f.userMode = 'custom';
  f.userText = 'Add sources.';
  expect(requestOf(f)).toMatchObject({
    use_provider_defaults: false, use_custom_parameters: true,
    parameter_overrides: { temperature: 1, max_tokens: 64, top_p: 0.25, frequency_penalty: 0.5, presence_penalty: -1 },
    system_prompt_mode: 'existing', selected_system_prompt_id: 's9', user_prompt_mode: 'custom', custom_user_prompt: 'Add sources.',
  });
  // Emptied fields are no longer set: the whole set of numbers is replaced.
  Object.assign(f.params, { temperature: '', max_tokens: ' ', top_p: '', frequency_penalty: '', presence_penalty: '' });
  expect(requestOf(f).parameter_overrides).toEqual({});
});

test('the defaults after a reset store no parameter and no prompt', () => {
  expect(requestOf(formOf(defaults))).toMatchObject({
    use_provider_defaults: true, use_custom_parameters: false, parameter_overrides: {}, selected_preset_id: null,
    system_prompt_mode: 'none', user_prompt_mode: 'none', context_message_count: null, working_directory: null,
  });
});

test.each<[string, (f: ReturnType<typeof formOf>) => void, string]>([
  ['a fraction of max tokens', (f) => (f.params.max_tokens = '1.5'), 'Max tokens must be a whole number.'],
  ['a word for top P', (f) => (f.params.top_p = 'high'), 'Top P must be a number.'],
  ['a count beyond what is stored', (f) => (f.contextCount = '2147483648'), 'Earlier messages sent must be a whole number.'],
  ['a library prompt not chosen', (f) => (f.systemMode = 'existing'), 'Choose a system prompt from the library.'],
  ['a user prompt not chosen', (f) => (f.userMode = 'existing'), 'Choose a prompt from the library to add to each message.'],
  ['a preset not chosen', (f) => (f.paramMode = 'preset'), 'Choose a preset.'],
])('refused before it is sent: %s', (_name, change, message) => {
  const f = formOf(defaults);
  change(f);
  expect(() => requestOf(f)).toThrow(message);
});

test('a form moved onto the row a change elsewhere made keeps what the user typed and takes the rest', () => {
  const from = { ...defaults, use_provider_defaults: false, use_custom_parameters: true, parameter_overrides: { top_p: 0.5 } };
  const f = formOf(from);
  f.params.temperature = '0.3';
  f.systemMode = 'custom';
  f.systemText = 'Be brief.';
  const to = { ...from, permission_mode: 'yolo' as const, parameter_overrides: { top_p: 0.9, temperature: 1 }, system_prompt_mode: 'existing' as const };
  const moved = rebase(f, from, to);
  expect(moved).toEqual({ ...f, permissionMode: 'yolo', params: { ...f.params, top_p: '0.9' } });
  // Nothing typed: the form is the new row's.
  expect(rebase(formOf(from), from, to)).toEqual(formOf(to));
});
