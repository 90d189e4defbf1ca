// How the page reaches the back end. In the window the shell injects `__QUILLMERE__` (IPC over
// the "ipc:" scheme, events as DOM events). Served by the headless bridge, the page instead
// reads its token from its own address and talks HTTP to the same origin.

export type EventListener = (event: string, payload: unknown) => void;

interface NativeBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __QUILLMERE__?: NativeBridge;
  }
}

const native = window.__QUILLMERE__;
const token = new URLSearchParams(location.search).get('token');
// Served headless, the page names itself on every command and on its event stream, so that
// what it opens (file handles, watches) is closed when its stream goes and its events reach
// it alone.
const page = crypto.getRandomValues(new Uint32Array(4)).join('-');

export function bridgeKind(): 'window' | 'headless' | 'none' {
  if (native) return 'window';
  return token ? 'headless' : 'none';
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (native) return (await native.invoke(command, args)) as T;
  if (!token) throw 'no bridge: the page was not opened by the application';
  const response = await fetch('/ipc/' + encodeURIComponent(command), {
    method: 'POST',
    headers: {
      Authorization: 'Bearer ' + token,
      'Content-Type': 'application/json',
      'X-Quillmere-Page': page,
    },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  const value: unknown = text ? JSON.parse(text) : null;
  if (!response.ok) throw value;
  return value as T;
}

/**
 * The event the back end sends, in place of the events a stream missed, when it no longer has
 * them all (the stream was down too long, or the program started again): the page reads again
 * what it shows.
 */
export const EVENTS_MISSED = 'events-missed';

// Server-sent events with arbitrary names: EventSource only reports names it was told in
// advance, so the stream is read and split here. Every event carries an id; a stream that comes
// back names the last one it got, and the back end sends first what came after it.
async function readEventStream(
  listener: EventListener,
  lastId: { value: string | null },
  opened: () => void,
): Promise<void> {
  const response = await fetch(
    '/events?token=' + encodeURIComponent(token ?? '') + '&page=' + encodeURIComponent(page),
    { headers: lastId.value ? { 'Last-Event-ID': lastId.value } : {} },
  );
  if (!response.ok || !response.body) throw new Error('event stream refused: ' + response.status);
  opened();
  await deliverEvents(response.body, listener, (id) => (lastId.value = id));
}

// A page busy for a while (drawing a long answer, say) finds a backlog of events when it next
// reads. Handed over in one go, they would make one long task of their own, however short each
// is: the events are handed over a slice of this many milliseconds at a time, in order, with
// the page given back between slices.
const EVENTS_SLICE_MS = 8;
// An event this long (a saved reply of megabytes) takes a while to parse and then to take in:
// each of the two gets a task of its own.
const LONG_EVENT = 256 * 1024;
const pageTurn = (): Promise<unknown> => new Promise((resolve) => setTimeout(resolve, 0));

/**
 * Hands each event of `body` (server-sent events) to `listener`, in slices; ends with the stream.
 * `onId` gets each id the stream gives, once the event it came with is handed over (a block of an
 * id alone tells where the stream starts from).
 */
export async function deliverEvents(
  body: ReadableStream<Uint8Array<ArrayBuffer>>,
  listener: EventListener,
  onId: (id: string) => void = () => {},
): Promise<void> {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  // The start of an event whose end has not come yet, a read at a time. A long event (a saved
  // reply of megabytes) comes in hundreds of reads: only each new read is looked at for the
  // event's end, and its pieces are joined once, when it has come whole. Appending each read to
  // one text and searching that again would copy the event over and over.
  let pending: string[] = [];
  let sliceFrom = performance.now();
  let lastEvent = sliceFrom;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    // A read that had to wait for the stream began a new slice.
    const now = performance.now();
    if (now - lastEvent > 1) sliceFrom = now;
    let start = 0;
    for (;;) {
      let block: string;
      if (start === 0 && pending.at(-1)?.endsWith('\n') && value.startsWith('\n')) {
        // The blank line that ends the event falls across two reads.
        block = pending.join('').slice(0, -1);
        start = 1;
      } else {
        const end = value.indexOf('\n\n', start);
        if (end < 0) break;
        block = pending.length > 0 ? pending.join('') + value.slice(start, end) : value.slice(start, end);
        start = end + 2;
      }
      pending = [];
      let name = 'message';
      let id: string | null = null;
      const data: string[] = [];
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) name = line.slice(7);
        else if (line.startsWith('data: ')) data.push(line.slice(6));
        else if (line.startsWith('id: ')) id = line.slice(4);
      }
      if (data.length === 0) {
        // A comment or keep-alive, or the position the stream starts from.
        if (id !== null) onId(id);
        continue;
      }
      const long = block.length >= LONG_EVENT;
      if (long) await pageTurn();
      let payload: unknown = null;
      try {
        payload = JSON.parse(data.join('\n'));
      } catch {
        payload = data.join('\n');
      }
      if (long) await pageTurn();
      listener(name, payload);
      if (id !== null) onId(id);
      lastEvent = performance.now();
      if (long || lastEvent - sliceFrom >= EVENTS_SLICE_MS) {
        await pageTurn();
        sliceFrom = lastEvent = performance.now();
      }
    }
    if (start < value.length) pending.push(start === 0 ? value : value.slice(start));
  }
}

const reconnectListeners = new Set<() => void>();

/**
 * `l` runs each time the event stream is open again after it was lost and the events sent
 * meanwhile cannot all come: the back end keeps the latest for a stream that comes back, but not
 * without bound, and none from before it started again. Whoever shows state that events keep up
 * to date reads it again. A stream that comes back with all it missed runs none of them.
 */
export function onEventsReconnected(l: () => void): () => void {
  reconnectListeners.add(l);
  return () => reconnectListeners.delete(l);
}

export function listen(listener: EventListener): void {
  if (native) {
    window.addEventListener('quillmere:event', (e) => {
      const detail = (e as CustomEvent<{ event: string; payload: unknown }>).detail;
      listener(detail.event, detail.payload);
    });
    return;
  }
  if (!token) return;
  const missed = (): void => {
    for (const l of reconnectListeners) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
  };
  // The last id the stream gave: a stream that broke before it gave one cannot resume.
  const lastId: { value: string | null } = { value: null };
  let opens = 0;
  const opened = (): void => {
    if (opens++ > 0 && lastId.value === null) missed();
  };
  const deliver: EventListener = (event, payload) => {
    if (event === EVENTS_MISSED) missed();
    else listener(event, payload);
  };
  const connect = (): void => {
    readEventStream(deliver, lastId, opened).then(
      () => setTimeout(connect, 1000),
      () => setTimeout(connect, 1000),
    );
  };
  connect();
}
