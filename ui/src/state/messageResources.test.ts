import { describe, expect, test, vi } from 'vitest';

// The back end as the page reaches it: each batch read of resources is answered by the test.
const backend = vi.hoisted(() => ({
  reads: [] as { ids: string[]; answer: (r: Record<string, unknown>) => void }[],
}));
vi.mock('../bridge/bridge', () => ({
  bridgeKind: () => 'headless',
  listen: () => {},
  invoke: (command: string, args: Record<string, unknown> = {}) => {
    if (command === 'get_message_resources_batch')
      return new Promise((answer) => backend.reads.push({ ids: args.messageIds as string[], answer }));
    return Promise.resolve(null);
  },
}));
// The shown chat, as the test sets it.
const conversations = vi.hoisted(() => ({ activeId: null as string | null }));
vi.mock('./conversations.svelte', () => ({ conversations }));
vi.mock('../events/router', () => ({ events: { on: () => {} } }));

import { resources } from './messageResources.svelte';

const settle = () => new Promise((r) => setTimeout(r, 0));
const of = (n: number) => ({ attachments: [], contexts: [], steps: [{ n }] }) as never;

describe('the resources held', () => {
  test('are the shown chat\'s only: another chat shown lets the last one\'s go, and a read of it answered late is dropped', async () => {
    conversations.activeId = 'chat-a';
    resources.show('chat-a');
    const first = resources.readIds(['a1', 'a2']);
    backend.reads.at(-1)!.answer({ a1: of(1), a2: of(2) });
    await first;
    expect(resources.of('a1')).toEqual(of(1));
    expect(resources.size).toBe(2);

    // Chat A read again, then chat B shown before the answer comes.
    const late = resources.readIds(['a1']);
    conversations.activeId = 'chat-b';
    resources.show('chat-b');
    expect(resources.of('a1')).toBeUndefined();
    const second = resources.readIds(['b1']);
    backend.reads.at(-1)!.answer({ b1: of(3) });
    await second;
    backend.reads.at(-2)!.answer({ a1: of(4) });
    await late;
    await settle();
    expect([resources.size, resources.of('b1'), resources.of('a1')]).toEqual([1, of(3), undefined]);
  });

  test('of one message read twice at once, the newest read is kept whichever answers last', async () => {
    conversations.activeId = 'chat-c';
    resources.show('chat-c');
    const older = resources.readIds(['c1']);
    const newer = resources.readIds(['c1']);
    const [a, b] = backend.reads.slice(-2);
    b.answer({ c1: of(2) });
    await newer;
    a.answer({ c1: of(1) });
    await older;
    expect(resources.of('c1')).toEqual(of(2));
  });
});
