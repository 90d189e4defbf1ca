import { expect, test, vi } from 'vitest';

// The back end as the page reaches it: one chat with a working directory, and the calls in order.
const backend = vi.hoisted(() => ({ calls: [] as string[], root: '/work/project' }));
vi.mock('../api/conversations', () => ({
  getConversationSettings: async (id: string) => {
    backend.calls.push('get_conversation_settings');
    return { conversation_id: id, working_directory: backend.root };
  },
}));
vi.mock('../api/files', () => ({
  listMentionCandidates: async (root: string) => {
    backend.calls.push('list_mention_candidates');
    return root === backend.root ? ['src/main.rs', 'README.md'] : [];
  },
}));

import { chatSettings } from './chatSettings.svelte';
import { Mentions } from './mentions.svelte';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

test("each mention lists the chat's directory from the settings the page holds, read once for the chat", async () => {
  await chatSettings.of('c1');
  const mentions = new Mentions();
  for (const text of ['@ma', 'and @RE']) {
    mentions.typed(text, text.length, 'c1');
    await settle();
    expect(mentions.shown).toEqual([text.endsWith('ma') ? 'src/main.rs' : 'README.md']);
    mentions.close();
  }
  expect(backend.calls.filter((c) => c === 'get_conversation_settings')).toHaveLength(1);
  expect(backend.calls.filter((c) => c === 'list_mention_candidates')).toHaveLength(2);
});
