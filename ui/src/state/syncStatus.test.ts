import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { Conversation, Message, Model, Provider } from '../api/types';

// The back end as the page reaches it: its rows are the test's, and it notes what was asked.
const backend = vi.hoisted(() => ({
  conversations: [] as unknown[],
  providers: [] as unknown[],
  models: [] as unknown[],
  messages: {} as Record<string, unknown[]>,
  sync: { onboarded: true, enabled: true, needs_passphrase: false } as Record<string, unknown>,
  passphrase: 'the right passphrase',
  calls: [] as string[],
}));
vi.mock('../bridge/bridge', () => ({
  bridgeKind: () => 'headless',
  listen: () => {},
  onEventsReconnected: () => () => {},
  invoke: async (command: string, args: Record<string, unknown> = {}) => {
    backend.calls.push(command);
    switch (command) {
      case 'list_conversations': return backend.conversations;
      case 'list_providers': return backend.providers;
      case 'list_all_models': return backend.models;
      case 'list_messages_by_conversation': return backend.messages[args.conversationId as string] ?? [];
      case 'get_message_resources_batch': return {};
      case 'get_sync_setup_state': return backend.sync;
      case 'unlock_sync':
        if (args.passphrase !== backend.passphrase) throw { code: 'wrongPassphrase', message: 'wrong passphrase' };
        return { ...backend.sync, needs_passphrase: false };
      default:
        return command.startsWith('list_') || command === 'get_sibling_groups' ? [] : null;
    }
  },
}));

import { events } from '../events/router';
import { app } from './app.svelte';
import { branch } from './branch.svelte';
import { conversation } from './conversation.svelte';
import { conversations } from './conversations.svelte';
import { liveTurns } from './liveTurns.svelte';
import { syncStatus } from './syncStatus.svelte';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};
const chat = (id: string): Conversation => ({ id, title: id, created_at: '', updated_at: '' } as Conversation);
const provider: Provider = {
  id: 'p1', name: 'p1', provider_type: 'custom_openai', api_key: '', base_url: 'http://p1/v1', api_style: 'chat_completions',
  description: null, is_enabled: true, created_at: '', updated_at: '',
};
const model = (id: string): Model => ({
  id, name: id, provider_id: 'p1', model_id: id, description: null, is_starred: false, is_deleted: false, created_at: '', updated_at: '',
});
const message = (id: string, conversationId = 'c1'): Message => ({
  id, conversation_id: conversationId, parent_id: null, sender_type: 'user', sender_id: null, content: id, tokens: null,
  created_at: '2025-01-01T00:00:00+00:00',
});

beforeEach(async () => {
  syncStatus.later();
  syncStatus.dismissError();
  events.dispatch('sync-merged', 0); // forgets what was put away
  await settle();
  backend.calls = [];
});

describe('rows merged from another device', () => {
  test('the list, the models and the shown chat are read again, and a running reply stays', async () => {
    backend.conversations = [chat('c1')];
    backend.providers = [provider];
    backend.models = [model('m1')];
    backend.messages = { c1: [message('u1')] };
    await Promise.all([conversations.load(), app.loadModels()]);
    conversations.select('c1');
    conversation.open('c1');
    await settle();
    expect(branch.messages.map((m) => m.id)).toEqual(['u1']);
    liveTurns.start('c1', 'u2');

    backend.conversations = [chat('c2'), chat('c1')];
    backend.models = [model('m1'), model('m2')];
    backend.messages = { c1: [message('u1'), message('from-the-other-device')] };
    events.dispatch('sync-merged', 3);
    await settle();

    expect(conversations.list.map((c) => c.id)).toEqual(['c2', 'c1']);
    expect(app.models.map((m) => m.id)).toEqual(['m1', 'm2']);
    expect(branch.messages.map((m) => m.id)).toEqual(['u1', 'from-the-other-device']);
    expect(conversation.rows.map((r) => (r.kind === 'live' ? 'live' : r.key))).toEqual(['u1', 'from-the-other-device', 'live']);
    expect(conversations.activeId).toBe('c1');
    liveTurns.drop('c1');
  });

  test('merges that come while one is being read in make one more round, not one each', async () => {
    events.dispatch('sync-merged', 1);
    events.dispatch('sync-merged', 1);
    events.dispatch('sync-merged', 1);
    await settle();
    await settle();
    expect(backend.calls.filter((c) => c === 'list_conversations')).toHaveLength(2);
  });
});

describe('a device that needs its passphrase', () => {
  test('is asked for it; a wrong one is refused in words, the right one unlocks', async () => {
    expect(syncStatus.locked).toBe(false);
    events.dispatch('sync-locked', null);
    expect(syncStatus.locked).toBe(true);

    expect(await syncStatus.unlock('not it')).toBe(false);
    expect(syncStatus.unlockError).toBe('That passphrase is wrong.');
    expect(syncStatus.locked).toBe(true);

    const before = syncStatus.changes;
    expect(await syncStatus.unlock(backend.passphrase)).toBe(true);
    expect(syncStatus.locked).toBe(false);
    expect(syncStatus.unlockError).toBeNull();
    expect(syncStatus.changes).toBe(before + 1);
  });

  test.each([
    ['locked', { onboarded: true, enabled: true, needs_passphrase: true }, true],
    ['syncing', { onboarded: true, enabled: true, needs_passphrase: false }, false],
    // A group in the cloud that this device never joined is offered in the settings, not asked for.
    ['never joined', { onboarded: false, enabled: false, needs_passphrase: true }, false],
    ['stopped', { onboarded: true, enabled: false, needs_passphrase: true }, false],
  ])('at start, a device %s is asked: %s', async (_what, state, asked) => {
    backend.sync = state;
    await syncStatus.check();
    expect(syncStatus.locked).toBe(asked);
  });
});

describe('a failed pass', () => {
  test('is told with its text until put away; the same text stays away, another comes, a merge clears', async () => {
    events.dispatch('sync-error', 'Sync pass failed: the container is read-only');
    expect(syncStatus.error).toBe('Sync pass failed: the container is read-only');
    syncStatus.dismissError();
    expect(syncStatus.error).toBeNull();
    events.dispatch('sync-error', 'Sync pass failed: the container is read-only');
    expect(syncStatus.error).toBeNull();
    events.dispatch('sync-error', 'disk full');
    expect(syncStatus.error).toBe('disk full');
    events.dispatch('sync-merged', 2);
    expect(syncStatus.error).toBeNull();
    // After a pass that went through, the earlier text is news again.
    events.dispatch('sync-error', 'Sync pass failed: the container is read-only');
    expect(syncStatus.error).toBe('Sync pass failed: the container is read-only');
  });

  test('without a text it still says that a pass failed', () => {
    events.dispatch('sync-error', null);
    expect(syncStatus.error).toBe('the pass did not finish');
  });
});
