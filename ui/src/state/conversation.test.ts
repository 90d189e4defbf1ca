import { describe, expect, test } from 'vitest';
import type { Assistant } from '../api/assistants';
import type { ConversationParticipant, Message, Model, Provider } from '../api/types';
import {
  keptRows, replyAuthor, resolveChoice, reuseOf, rowsOf, savedChoice, sendArgs, shownModelId, turnModel, withSavedReply, type Catalogue,
  type SendInput,
} from './conversation';
import { applyTurnEvent, newTurn } from './liveTurn';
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

let joined = 0;
const joins = (type: string, id: string | null, display_name: string | null = null): ConversationParticipant => ({
  id: `row-${++joined}`, conversation_id: 'c', participant_type: type, participant_id: id, display_name, role: 'member',
  status: 'active', joined_at: new Date(Date.UTC(2025, 0, 1) + joined * 1000).toISOString().replace('Z', '+00:00'), left_at: null,
  last_read_at: null, metadata: null,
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

test('a delta of the live reply keeps the list, and the saved reply takes over the live row', () => {
  const list = [message('u1'), message('r1', { sender_type: 'model' })];
  const pending = message('u2');
  const turn = newTurn('c', 'u2');
  const rows = rowsOf(list, pending, turn);
  const streamed = applyTurnEvent(turn, 'chat-stream', { conversation_id: 'c', content: 'Hel' });
  expect(streamed).not.toBe(turn);
  expect(keptRows(rows, rowsOf(list, pending, streamed))).toBe(rows);
  // Another turn's row is another row, though it stands in the same place.
  expect(keptRows(rows, rowsOf(list, pending, newTurn('c', 'u2')))).not.toBe(rows);

  const saved = message('r2', { sender_type: 'model', content: 'Hello' });
  const after = rowsOf(withSavedReply(list, pending, saved), null, undefined, new Map([['r2', turn.key]]));
  expect(after.map((r) => r.key)).toEqual(['u1', 'r1', 'u2', turn.key]);
  expect(after[3]).toMatchObject({ kind: 'message', m: saved });
  // The same message read again is a new row object: the list is made anew.
  const reread = rowsOf([...list, pending, { ...saved }], null, undefined, new Map([['r2', turn.key]]));
  expect(keptRows(after, reread)).not.toBe(after);
});

describe("a chat's own model, from its participants", () => {
  // m3 was deleted: the back end still lists its row, but it is no longer on offer.
  const c: Catalogue = { ...catalogue, assistants: [...catalogue.assistants, assistant('a3', 'm3')] };
  const you = () => joins('user', 'quillmere.user.self');

  test.each<[string, () => ConversationParticipant[], { assistantId: string | null; modelId: string | null } | null, string | null]>([
    ['the model that answered', () => [you(), joins('model', 'm1')], { assistantId: null, modelId: 'm1' }, 'm1'],
    // The first to join decides, whichever kind: a later turn with another model or assistant does not.
    ['the first of two models', () => [you(), joins('model', 'm2'), joins('model', 'm1')], { assistantId: null, modelId: 'm2' }, 'm2'],
    ['a model that joined before an assistant', () => [joins('model', 'm1'), joins('assistant', 'a1')],
      { assistantId: null, modelId: 'm1' }, 'm1'],
    ['an assistant, which brings its model', () => [you(), joins('assistant', 'a1'), joins('model', 'm1')],
      { assistantId: 'a1', modelId: 'm2' }, 'm2'],
    ['a deleted model: none selected', () => [joins('model', 'm3')], { assistantId: null, modelId: 'm3' }, null],
    ["an assistant whose model was deleted: none selected", () => [joins('assistant', 'a3')], { assistantId: 'a3', modelId: 'm3' }, null],
    ['an assistant that is gone: nothing chosen', () => [joins('assistant', 'a0'), joins('model', 'm1')],
      { assistantId: null, modelId: null }, null],
    ['a participant that names nothing: nothing chosen, not the next one', () => [joins('model', null), joins('model', 'm1')],
      { assistantId: null, modelId: null }, null],
    // Types are compared exactly; only the user has joined: the chat has no choice of its own yet.
    ['no assistant or model yet', () => [you(), joins('Assistant', 'a1')], null, null],
  ])('%s', (_name, people, choice, shown) => {
    const resolved = resolveChoice(people(), c);
    expect(resolved).toEqual(choice);
    expect(resolved && shownModelId(resolved, c)).toBe(resolved ? shown : null);
  });

  test('a chat on a deleted model sends nothing, and one on a live model sends that model', () => {
    expect(() => turnModel(resolveChoice([joins('model', 'm3')], c)!, c, noSettings)).toThrow('Choose a model first.');
    const own = turnModel(resolveChoice([joins('model', 'm2'), joins('model', 'm1')], c)!, c, noSettings);
    expect(sendArgs(own, { conversationId: 'c', text: 'hi', messageId: 'u', sibling: null,
      attached: { files: null, images: null }, searchEnabled: false,
      reuse: { reuseFetchResultIds: null, reuseAttachmentIds: [] } })).toMatchObject({
      provider: 'anthropic', model: 'm2-at-provider', modelDbId: 'm2', assistantDbId: null,
    });
  });

  test('joining order is read from the rows, whatever order they come in', () => {
    const [first, second] = [joins('model', 'm2'), joins('model', 'm1')];
    expect(resolveChoice([second, first], c)).toEqual({ assistantId: null, modelId: 'm2' });
  });
});

describe("a chat's model as the last send left it", () => {
  const reply = (type: string, id: string | null) => message(`r-${type}-${id}`, { sender_type: type, sender_id: id });
  const q = (id: string) => message(id);
  const choice = (assistantId: string | null, modelId: string | null) => ({ assistantId, modelId });
  test.each<[string, () => [ConversationParticipant[], Message[]], { assistantId: string | null; modelId: string | null } | null]>([
    // m2 answered first; the user picked m1 and sent: the next send goes to m1, also after a reload.
    ['the model of the newest reply, not the first that joined',
      () => [[joins('model', 'm2'), joins('model', 'm1')], [q('u1'), reply('model', 'm2'), q('u2'), reply('model', 'm1')]], choice(null, 'm1')],
    // Back to the first model: it joined long ago, and its newest reply says it was picked again.
    ['the first model picked again', () => [[joins('model', 'm2'), joins('model', 'm1')],
      [reply('model', 'm1'), q('u2'), reply('model', 'm2')]], choice(null, 'm2')],
    ['a question left without an answer: the reply before it', () => [[joins('model', 'm2'), joins('model', 'm1')],
      [reply('model', 'm1'), q('u2')]], choice(null, 'm1')],
    ['an assistant that answered last brings its model', () => [[joins('model', 'm1'), joins('assistant', 'a1')],
      [reply('model', 'm1'), reply('assistant', 'a1')]], choice('a1', 'm2')],
    // Nothing picked: the back end's rule, the first that joined.
    ['no reply yet', () => [[joins('model', 'm2'), joins('model', 'm1')], []], choice(null, 'm2')],
    // Its writer was removed from the chat: the one left answers.
    ['a reply by a model that no longer takes part', () => [[joins('model', 'm2')], [reply('model', 'm1')]], choice(null, 'm2')],
    ['a reply by an assistant that is gone', () => [[joins('model', 'm2'), joins('assistant', 'gone-a')],
      [reply('assistant', 'gone-a')]], choice(null, 'm2')],
    ['a reply that names no one', () => [[joins('model', 'm2')], [reply('model', null)]], choice(null, 'm2')],
    ['no one has joined', () => [[], [reply('model', 'm1')]], null],
  ])('%s', (_name, given, expected) => {
    const [people, newest] = given();
    expect(savedChoice(people, newest, catalogue)).toEqual(expected);
  });
});

describe('who wrote a reply', () => {
  const known = {
    models: [model('m1'), model('m3', 'p1', { is_deleted: true })],
    assistants: [assistant('a1', 'm1')],
    participants: [joins('assistant', 'a0', 'Old clerk'), joins('model', 'm4', 'Gone model')],
  };
  test.each<[string, Partial<Message>, string | null]>([
    ['a model, by its name now', { sender_type: 'model', sender_id: 'm1' }, 'Model m1'],
    ['a deleted model, by the name its row keeps', { sender_type: 'model', sender_id: 'm3' }, 'Model m3'],
    ['an assistant', { sender_type: 'assistant', sender_id: 'a1' }, 'Assistant a1'],
    ['an assistant that is gone, by the name it joined with', { sender_type: 'assistant', sender_id: 'a0' }, 'Old clerk'],
    ['a model no row names, by the name it joined with', { sender_type: 'model', sender_id: 'm4' }, 'Gone model'],
    ['a model nothing names', { sender_type: 'model', sender_id: 'm9' }, 'A removed model'],
    ['a reply that names no one', { sender_type: 'assistant', sender_id: null }, null],
    ["the user's own message", { sender_type: 'user', sender_id: 'm1' }, null],
  ])('%s', (_name, over, expected) => {
    expect(replyAuthor(message('r', over), known)).toBe(expected);
  });
});
