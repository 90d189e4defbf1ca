import { beforeEach, expect, test, vi } from 'vitest';
import type { Message } from '../api/types';

// The back end holds one chat, c1, whose branch is the test's; this device does not sync.
const stored = vi.hoisted(() => ({ messages: [] as unknown[] }));
vi.mock('../bridge/bridge', () => ({
  bridgeKind: () => 'headless',
  listen: () => {},
  onEventsReconnected: () => () => {},
  invoke: async (command: string) => {
    if (command === 'list_messages_by_conversation') return stored.messages;
    if (command === 'get_message_resources_batch') return {};
    if (command === 'get_sync_setup_state') return { onboarded: true, enabled: false, needs_passphrase: false };
    return command.startsWith('list_') || command === 'get_sibling_groups' ? [] : null;
  },
}));

import { branch } from './branch.svelte';
import { conversations } from './conversations.svelte';

const message = (id: string, content = id): Message => ({
  id, conversation_id: 'c1', parent_id: null, sender_type: id.startsWith('u') ? 'user' : 'assistant', sender_id: null,
  content, tokens: null, created_at: '2025-01-01T00:00:00+00:00',
});

const showStored = async (ids: string[]): Promise<void> => {
  stored.messages = ids.map((id) => message(id, id + ' as stored'));
  await branch.reload('c1');
};

beforeEach(async () => {
  conversations.select('c1');
  await showStored(['u1', 'a1', 'u2', 'a2']);
});

test.each([
  ['a question sent again ends the branch before it', () => branch.cutForNewVersion('u2'), ['u1', 'a1']],
  ['a reply regenerated ends the branch before it', () => branch.cutForNewVersion('a1'), ['u1']],
  ['a question answered again ends the branch at it', () => branch.cutForAnswer('u1'), ['u1']],
  ['the last question answered again ends it there', () => branch.cutForAnswer('u2'), ['u1', 'a1', 'u2']],
  ['a message not held leaves the branch as it is', () => branch.cutForNewVersion('elsewhere'), ['u1', 'a1', 'u2', 'a2']],
  ['a question not held is not answered below the branch', () => branch.cutForAnswer('elsewhere'), ['u1', 'a1', 'u2', 'a2']],
])('%s', (_, change, shown) => {
  change();
  expect(branch.messages.map((m) => m.id)).toEqual(shown);
});

test.each([
  ['the branch as it was', ['u1', 'a1'], true, [['u1', 'u1 as stored'], ['a1', 'a1 as stored'], ['u2', 'u2 as sent'], ['a2', 'a2 saved']]],
  // A read of the branch brought the question, or it and its reply, before the reply was saved.
  ['its question read in', ['u1', 'a1', 'u2'], true, [['u1', 'u1 as stored'], ['a1', 'a1 as stored'], ['u2', 'u2 as sent'], ['a2', 'a2 saved']]],
  ['it and its question read in', ['u1', 'a1', 'u2', 'a2'], true, [['u1', 'u1 as stored'], ['a1', 'a1 as stored'], ['u2', 'u2 as sent'], ['a2', 'a2 saved']]],
  // A turn the page did not send: the question is the one held.
  ['no question sent', ['u1', 'a1', 'u2'], false, [['u1', 'u1 as stored'], ['a1', 'a1 as stored'], ['u2', 'u2 as stored'], ['a2', 'a2 saved']]],
])('a saved reply ends the branch after its question, over %s', async (_, held, sent, shown) => {
  await showStored(held);
  branch.replySaved(message('a2', 'a2 saved'), sent ? message('u2', 'u2 as sent') : null);
  expect(branch.messages.map((m) => [m.id, m.content])).toEqual(shown);
});
