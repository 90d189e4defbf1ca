import { afterEach, describe, expect, it, vi } from 'vitest';
import { deliverEvents } from './bridge';

const encoder = new TextEncoder();
function streamOf(chunks: string[]): ReadableStream<Uint8Array<ArrayBuffer>> {
  return new ReadableStream({
    start(controller) {
      for (const c of chunks) controller.enqueue(encoder.encode(c));
      controller.close();
    },
  });
}
const event = (name: string, payload: unknown): string => `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`;

describe('the event stream', () => {
  it('splits events across reads, skips comments and keeps text that is not JSON', async () => {
    const text = event('chat', { n: 1 }) + ': keep-alive\n\n' + 'event: note\ndata: plain words\n\n' + event('chat', { n: 2 });
    // Cut every few characters: an event, a line and the blank line between events may end in
    // the next read, at every place for some cut.
    for (const size of [1, 2, 3, 5, 7, 11, 1000]) {
      const got: [string, unknown][] = [];
      const chunks = text.match(new RegExp(`[\\s\\S]{1,${size}}`, 'g')) ?? [];
      await deliverEvents(streamOf(chunks), (name, payload) => got.push([name, payload]));
      expect(got, `cut every ${size}`).toEqual([['chat', { n: 1 }], ['note', 'plain words'], ['chat', { n: 2 }]]);
    }
  });

  // What the format allows besides the bridge's own form, each cut at every place it can fall
  // between reads (a CR LF across two reads among them): [what, stream, events, ids].
  const allowed: [string, string, [string, unknown][], string[]][] = [
    ['CR LF line ends', 'id: r-1\r\nevent: chat\r\ndata: {"n":1}\r\n\r\nevent: chat\r\ndata: {"n":2}\r\n\r\n', [['chat', { n: 1 }], ['chat', { n: 2 }]], ['r-1']],
    ['CR line ends', 'id: r-1\revent: chat\rdata: {"n":1}\r\revent: chat\rdata: {"n":2}\r\r', [['chat', { n: 1 }], ['chat', { n: 2 }]], ['r-1']],
    ['the three ends mixed', 'event: a\r\ndata: 1\n\revent: b\rdata: 2\r\n\n', [['a', 1], ['b', 2]], []],
    ['no space after the colon', 'id:r-1\nevent:chat\ndata:{"n":1}\n\n', [['chat', { n: 1 }]], ['r-1']],
    ['only the first space is the separator', 'event: note\ndata:  two spaces\n\n', [['note', ' two spaces']], []],
    ['data lines joined by LF', 'event: note\ndata:one\ndata: two\n\n', [['note', 'one\ntwo']], []],
    ['a field name alone has an empty value', 'event: note\ndata\n\n', [['note', '']], []],
    ['no event name, or an empty one, is "message"', 'data: 1\n\nevent:\ndata: 2\n\n', [['message', 1], ['message', 2]], []],
    ['a comment without a space, and unknown fields', ':open\nretry: 500\nfoo: bar\nevent: a\ndata: 1\n\n', [['a', 1]], []],
    ['an id with a NUL in it is ignored', 'id: a\u0000b\nevent: a\ndata: 1\n\n', [['a', 1]], []],
    ['an event the stream ends within is dropped', 'event: a\ndata: 1\n\nevent: b\ndata: 2\n', [['a', 1]], []],
  ];
  it.each(allowed)('reads %s', async (_what, text, events, ids) => {
    for (const size of [1, 2, 3, 5, 1000]) {
      const got: [string, unknown][] = [];
      const seenIds: string[] = [];
      const chunks = text.match(new RegExp(`[\\s\\S]{1,${size}}`, 'g')) ?? [];
      await deliverEvents(streamOf(chunks), (name, payload) => got.push([name, payload]), (id) => seenIds.push(id));
      expect(got, `cut every ${size}`).toEqual(events);
      expect(seenIds, `cut every ${size}`).toEqual(ids);
    }
  });

  it('takes a long event in many reads whole, with the events around it', async () => {
    const long = 'x'.repeat(3_000_000);
    const text = event('chat', { n: 1 }) + event('saved', { content: long }) + event('chat', { n: 2 });
    const chunks = text.match(/[\s\S]{1,65536}/g) ?? [];
    const got: [string, unknown][] = [];
    await deliverEvents(streamOf(chunks), (name, payload) => got.push([name, payload]));
    expect(got.map(([name]) => name)).toEqual(['chat', 'saved', 'chat']);
    expect((got[1][1] as { content: string }).content).toBe(long);
  });

  it('hands a backlog over in slices, giving the page back between them, in order', async () => {
    // One read holding many events, each taking the listener a millisecond: delivered in one
    // go they would be one task of 60 ms, and a timer set meanwhile could not run.
    const backlog = Array.from({ length: 60 }, (_, i) => event('chat', { i })).join('');
    const seen: number[] = [];
    let timerRan = false;
    let timerRanBeforeLast = false;
    await deliverEvents(streamOf([backlog]), (_name, payload) => {
      const { i } = payload as { i: number };
      if (i === 0) setTimeout(() => (timerRan = true), 0);
      if (i === 59) timerRanBeforeLast = timerRan;
      seen.push(i);
      const until = performance.now() + 1;
      while (performance.now() < until) {
        // the listener's own work
      }
    });
    expect(seen).toEqual(Array.from({ length: 60 }, (_, i) => i));
    expect(timerRanBeforeLast).toBe(true);
  });
});

describe('an event stream that breaks', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.resetModules();
    history.replaceState(null, '', '/');
  });

  it('reads the ids it is given, the position a stream starts from among them, each after its event', async () => {
    const seen: string[] = [];
    const text = ': open\n\nid: r-0\n\n' + 'id: r-1\n' + event('a', 1) + ': keep-alive\n\n' + 'id: r-2\n' + event('b', 2);
    await deliverEvents(streamOf([text]), (name) => seen.push(name), (id) => seen.push(id));
    expect(seen).toEqual(['r-0', 'a', 'r-1', 'b', 'r-2']);
  });

  it('comes back naming the last event it got, and reads again only when told it missed some', async () => {
    history.replaceState(null, '', '/?token=t');
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const bodies = [
      ': open\n\nid: r-0\n\nid: r-1\n' + event('a', 1),
      'id: r-2\n' + event('b', 2),
      'id: r-9\n' + event('events-missed', {}) + 'id: r-10\n' + event('c', 3),
    ];
    const asked: (string | null)[] = [];
    vi.stubGlobal('fetch', vi.fn(async (_url: string, init?: RequestInit) => {
      asked.push(new Headers(init?.headers).get('Last-Event-ID'));
      return new Response(bodies.shift() ?? new ReadableStream());
    }));
    const bridge = await import('./bridge');
    const got: string[] = [];
    let readAgain = 0;
    bridge.onEventsReconnected(() => readAgain++);
    bridge.listen((name) => got.push(name));
    await vi.waitFor(() => expect(got).toEqual(['a']));
    await vi.advanceTimersByTimeAsync(1000);
    await vi.waitFor(() => expect(got).toEqual(['a', 'b']));
    expect(readAgain).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    await vi.waitFor(() => expect(got).toEqual(['a', 'b', 'c']));
    expect(readAgain).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    await vi.waitFor(() => expect(asked).toEqual([null, 'r-1', 'r-2', 'r-10']));
  });
});
