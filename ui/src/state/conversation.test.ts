import { describe, expect, test } from 'vitest';
import type { Assistant } from '../api/assistants';
import type { Message, Model, Provider } from '../api/types';
import { reuseOf, sendArgs, turnModel, withSavedReply, type Catalogue, type SendInput } from './conversation';
import { turnSettingsArgs } from './turnArgs';

const provider = (id: string, over: Partial<Provider> = {}): Provider => ({
  id, name: id, provider_type: 'custom_openai', api_key: '••••', base_url: `http://${id}/v1`, api_style: 'chat_completions',
  description: null, is_enabled: true, created_at: '', updated_at: '', ...over,
});
const model = (id: string, providerId = 'p1', over: Partial<Model> = {}): Model => ({
  id, name: `Model ${id}`, provider_id: providerId, model_id: `${id}-at-provider`, description: null, is_starred: false,
  is_deleted: false, created_at: '', updated_at: '', ...over,
});
const assistant = (id: string, modelId: string, over: Partial<Assistant> = {}): Assistant => ({
  id, name: `Assistant ${id}`, role: null, description: null, system_prompt: `You are ${id}.`, user_prompt: null,
  model_id: modelId, model_parameter_preset_id: null, tool_ids: [], skill_ids: [], avatar_type: 'text', avatar_bg: null,
  avatar_text: null, group_name: null, is_starred: false, avatar_image_path: null, avatar_image_url: null,
  created_at: '', updated_at: '', ...over,
});
const message = (id: string, over: Partial<Message> = {}): Message => ({
  id, conversation_id: 'c', parent_id: null, sender_type: 'user', sender_id: null, content: id, tokens: null,
  created_at: '2025-01-01T00:00:00+00:00', ...over,
});

const catalogue: Catalogue = {
  providers: [provider('p1'), provider('p2', { provider_type: 'anthropic', api_style: null })],
  models: [model('m1'), model('m2', 'p2')],
  assistants: [assistant('a1', 'm2'), assistant('gone', 'm9')],
};
const noSettings = turnSettingsArgs(null);

describe('the model a turn names', () => {
  test.each<[string, { assistantId: string | null; modelId: string | null }, object]>([
    ['the chosen model, at its provider', { assistantId: null, modelId: 'm1' },
      { provider: 'custom_openai', model: 'm1-at-provider', baseUrl: 'http://p1/v1', apiStyle: 'chat_completions',
        apiKey: '••••', modelDbId: 'm1', assistantDbId: null, systemPrompt: null }],
    // The assistant stands for its model: its row id goes, the model's does not.
    ['an assistant, with its own model and prompt', { assistantId: 'a1', modelId: 'm1' },
      { provider: 'anthropic', model: 'm2-at-provider', apiStyle: null, modelDbId: null, assistantDbId: 'a1',
        systemPrompt: 'You are a1.' }],
  ])('%s', (_name, choice, expected) => {
    expect(turnModel(choice, catalogue, noSettings)).toMatchObject(expected);
  });

  test.each<[string, { assistantId: string | null; modelId: string | null }, string]>([
    ['no model chosen', { assistantId: null, modelId: null }, 'Choose a model first.'],
    ['a model no longer offered', { assistantId: null, modelId: 'm9' }, 'Choose a model first.'],
    ['an assistant whose model is gone', { assistantId: 'gone', modelId: 'm1' }, 'The assistant\'s model is not available.'],
  ])('is refused for %s', (_name, choice, refusal) => {
    expect(() => turnModel(choice, catalogue, noSettings)).toThrow(refusal);
  });
});

describe('what a send passes', () => {
  const turn = turnModel({ assistantId: null, modelId: 'm1' }, catalogue, noSettings);
  const base: SendInput = {
    conversationId: 'c', text: 'Read https://example.com/a, please.', messageId: 'u1', sibling: null,
    attached: { files: [{ name: 'notes.txt', content: 'n', mimeType: 'text/plain' }], images: null },
    searchEnabled: true, reuse: { reuseFetchResultIds: null, reuseAttachmentIds: [] },
  };

  test('a new message carries its addresses, its attachments and its own id', () => {
    expect(sendArgs(turn, base)).toMatchObject({
      conversationId: 'c', content: base.text, messageId: 'u1', includeHistory: true, searchEnabled: true,
      urlsToFetch: ['https://example.com/a'], files: base.attached.files, images: null, siblingOfMessageId: null,
      modelDbId: 'm1',
    });
  });

  test('a message sent again beside an earlier one takes over its pages and files instead', () => {
    const earlier = message('e1');
    const reuse = reuseOf(
      [{ id: 'f1', source_type: 'user_link', url: 'https://example.com/a' }, { id: 'f2', source_type: 'search', url: 'x' }],
      { attachments: [{ type: 'file', id: 'att1' }, { type: 'image' }], contexts: [], steps: [] },
    );
    expect(sendArgs(turn, { ...base, sibling: earlier, reuse })).toMatchObject({
      urlsToFetch: null, files: null, images: null, siblingOfMessageId: 'e1', reuseFetchResultIds: ['f1'],
      reuseAttachmentIds: ['att1'],
    });
  });
});

test('a saved reply takes the live one\'s place, after the message it answers', () => {
  const pending = message('u2');
  const list = [message('u1'), message('r1', { sender_type: 'model' })];
  const saved = message('r2', { sender_type: 'model' });
  expect(withSavedReply(list, pending, saved).map((m) => m.id)).toEqual(['u1', 'r1', 'u2', 'r2']);
  // The reload may have brought both already: neither is shown twice.
  expect(withSavedReply([...list, pending, saved], pending, saved).map((m) => m.id)).toEqual(['u1', 'r1', 'u2', 'r2']);
});
