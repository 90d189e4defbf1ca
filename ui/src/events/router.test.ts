import { describe, expect, test, vi } from 'vitest';
import { EventRouter } from './router';

describe('event router', () => {
  test('hands each event to the listeners of its conversation, its request, its name and all', () => {
    const r = new EventRouter();
    const seen: string[] = [];
    r.onConversation('c1', (e) => seen.push('c1:' + e));
    r.onConversation('c2', (e) => seen.push('c2:' + e));
    r.onRequest('q1', (e) => seen.push('q1:' + e));
    r.on(['chat-stream', 'chat-complete'], (e) => seen.push('name:' + e));
    r.onAny((e) => seen.push('any:' + e));

    r.dispatch('chat-stream', { conversation_id: 'c1', content: 'a' });
    r.dispatch('permission-resolved', { request_id: 'q1' });
    r.dispatch('chat-complete', { conversation_id: 'c2', message: null, cancelled: true });
    r.dispatch('sync-merged', null);

    expect(seen).toEqual([
      'any:chat-stream', 'name:chat-stream', 'c1:chat-stream',
      'any:permission-resolved', 'q1:permission-resolved',
      'any:chat-complete', 'name:chat-complete', 'c2:chat-complete',
      'any:sync-merged',
    ]);
  });

  test('a listener removed gets nothing more, and the others still do', () => {
    const r = new EventRouter();
    const a = vi.fn();
    const b = vi.fn();
    const offA = r.onConversation('c', a);
    r.onConversation('c', b);
    r.dispatch('chat-stream', { conversation_id: 'c' });
    offA();
    r.dispatch('chat-stream', { conversation_id: 'c' });
    expect(a).toHaveBeenCalledTimes(1);
    expect(b).toHaveBeenCalledTimes(2);
  });

  test('a failing listener does not keep the event from the rest', async () => {
    const r = new EventRouter();
    const { setErrorSink } = await import('./router');
    const errors: unknown[] = [];
    setErrorSink((e) => errors.push(e));
    const after = vi.fn();
    r.onAny(() => {
      throw new Error('boom');
    });
    r.onConversation('c', after);
    r.dispatch('chat-stream', { conversation_id: 'c' });
    expect(after).toHaveBeenCalledOnce();
    expect(errors).toHaveLength(1);
  });

  test.each([
    ['a text', 'plain'],
    ['an array', [1, 2]],
    ['null', null],
    ['a number', 3],
  ])('a payload that is %s reaches listeners as an empty object, and as it came beside it', (_what, raw) => {
    const r = new EventRouter();
    const h = vi.fn();
    r.onAny(h);
    r.on('x', h);
    r.dispatch('x', raw);
    expect(h.mock.calls).toEqual([['x', {}, raw], ['x', {}, raw]]);
  });
});
