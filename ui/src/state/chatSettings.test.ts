import { beforeEach, expect, test, vi } from 'vitest';
import type { ConversationSettings } from '../api/types';

// The back end's rows by chat, and its calls in order; a call may be held back by the test until
// it lets the call answer.
const backend = vi.hoisted(() => ({
  rows: new Map<string, Record<string, unknown>>(),
  calls: [] as string[],
  gates: [] as (() => void)[],
  holding: false,
}));
async function answer<T>(call: string, value: () => T): Promise<T> {
  backend.calls.push(call);
  // The back end does the work as the call arrives; only its answer is held back.
  const v = value();
  if (backend.holding) await new Promise<void>((r) => backend.gates.push(r));
  return v;
}
const row = (id: string) => ({ conversation_id: id, permission_mode: 'ask', ...backend.rows.get(id) }) as unknown as ConversationSettings;
vi.mock('../api/conversations', () => ({
  getConversationSettings: (id: string) => answer('get ' + id, () => row(id)),
  updateConversationSettings: (id: string, req: Record<string, unknown>) => answer('update ' + id, () => {
    backend.rows.set(id, { ...backend.rows.get(id), ...req });
    return row(id);
  }),
  resetConversationToolsToGlobal: (id: string) => answer('reset ' + id, () => row(id)),
  deleteConversationSettings: (id: string) => answer('delete ' + id, () => void backend.rows.delete(id)),
}));

import { events } from '../events/router';
import { chatSettings } from './chatSettings.svelte';

/** Lets the held calls answer, oldest first or in the order given. */
async function release(order?: number[]) {
  const gates = backend.gates.splice(0);
  for (const i of order ?? gates.map((_, n) => n)) gates[i]();
  await new Promise((r) => setTimeout(r, 0));
}

beforeEach(() => {
  chatSettings.show(null);
  backend.rows.clear();
  backend.calls.length = 0;
  backend.holding = false;
});

test('a chat is read once, however many views ask, and every view sees the change one of them made', async () => {
  const [a, b] = await Promise.all([chatSettings.of('c1'), chatSettings.of('c1')]);
  expect(a).toBe(b);
  await chatSettings.update({ id: 'c1' }, { permission_mode: 'yolo' });
  expect(chatSettings.settings?.permission_mode).toBe('yolo');
  expect((await chatSettings.of('c1')).permission_mode).toBe('yolo');
  expect(backend.calls).toEqual(['get c1', 'update c1']);
});

test('a read that answers after a change does not put the older row back', async () => {
  backend.holding = true;
  const read = chatSettings.of('c1');
  const write = chatSettings.update({ id: 'c1' }, { permission_mode: 'auto' });
  await release([1, 0]);
  await Promise.all([read, write]);
  expect(chatSettings.settings?.permission_mode).toBe('auto');
});

test("another chat shown lets the last one's row go, and a late answer for it is not shown", async () => {
  backend.rows.set('c1', { permission_mode: 'yolo' });
  backend.holding = true;
  void chatSettings.of('c1');
  chatSettings.show('c2');
  const c2 = chatSettings.of('c2');
  await release([1, 0]);
  expect((await c2).conversation_id).toBe('c2');
  expect(chatSettings.settings?.conversation_id).toBe('c2');
  // Back to the first chat, its row is read again.
  backend.holding = false;
  chatSettings.show('c1');
  expect(chatSettings.settings).toBeNull();
  expect((await chatSettings.of('c1')).permission_mode).toBe('yolo');
  expect(backend.calls).toEqual(['get c1', 'get c2', 'get c1']);
});

test('a change of the chat not made yet makes it, keeps the defaults shown meanwhile, and holds its answer unread', async () => {
  await chatSettings.of('');
  const ensure = vi.fn(async () => {
    // The page shows the chat as soon as it is made, before the change is stored.
    chatSettings.show('new');
    expect(chatSettings.settings?.conversation_id).toBe('');
    return 'new';
  });
  await chatSettings.update({ id: '', ensure }, { permission_mode: 'yolo' });
  expect(ensure).toHaveBeenCalledTimes(1);
  expect(chatSettings.chatId).toBe('new');
  expect(chatSettings.settings?.permission_mode).toBe('yolo');
  expect((await chatSettings.of('new')).permission_mode).toBe('yolo');
  expect(backend.calls).toEqual(['get ', 'update new']);
  await expect(chatSettings.update({ id: '' }, {})).rejects.toBe('This chat is not made yet.');
});

test("dropping a chat's settings shows the defaults then in force; a sync merge reads the row again", async () => {
  backend.rows.set('c1', { permission_mode: 'yolo' });
  await chatSettings.of('c1');
  expect((await chatSettings.drop('c1')).permission_mode).toBe('ask');
  expect(chatSettings.settings?.permission_mode).toBe('ask');
  backend.rows.set('c1', { permission_mode: 'auto' });
  events.dispatch('sync-merged', 1);
  await vi.waitFor(() => expect(chatSettings.settings?.permission_mode).toBe('auto'));
  expect(backend.calls).toEqual(['get c1', 'delete c1', 'get c1', 'get c1']);
});
