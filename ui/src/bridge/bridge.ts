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

const found = (index: number): number => (index < 0 ? Infinity : index);

/** Where the next line of `text` from `from` on ends: the index of its CR or LF, or -1. */
class LineEnds {
  private cr = -1;
  private lf = -1;
  constructor(private readonly text: string) {}
  next(from: number): number {
    // Each kind is searched again only once it is passed, so a read of many short lines is
    // searched once, not once per line.
    if (this.cr < from) this.cr = found(this.text.indexOf('\r', from));
    if (this.lf < from) this.lf = found(this.text.indexOf('\n', from));
    const end = Math.min(this.cr, this.lf);
    return end === Infinity ? -1 : end;
  }
}

/**
 * Hands each event of `body` (server-sent events) to `listener`, in slices; ends with the stream.
 * `onId` gets each id the stream gives, once the event it came with is handed over (a block of an
 * id alone tells where the stream starts from).
 *
 * The stream has one server, the program's own headless bridge, so the reader is the page's
 * own: besides the format it must keep the page answering while events of megabytes (a saved
 * reply) and backlogs of thousands come in, which is what the slices and the tasks of their own
 * are for. Lines may end in LF, CR LF or CR, and a field's one space after its colon may be
 * left out, as the format allows; a stream that ends within an event drops that event.
 */
export async function deliverEvents(
  body: ReadableStream<Uint8Array<ArrayBuffer>>,
  listener: EventListener,
  onId: (id: string) => void = () => {},
): Promise<void> {
  const reader = body.pipeThrough(new TextDecoderStream()).getReader();
  // The start of a line whose end has not come yet, a read at a time. A long line (a saved
  // reply of megabytes) comes in hundreds of reads: only each new read is looked at for the
  // line's end, and its pieces are joined once, when it has come whole.
  let partial: string[] = [];
  // The last read ended in CR: an LF that starts the next one ends the same line.
  let afterCr = false;
  // The event being read.
  let name = '';
  let id: string | null = null;
  let data: string[] = [];
  let size = 0;
  let sliceFrom = performance.now();
  let lastEvent = sliceFrom;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    // A read that had to wait for the stream began a new slice.
    const now = performance.now();
    if (now - lastEvent > 1) sliceFrom = now;
    if (value.length === 0) continue;
    let at = afterCr && value.startsWith('\n') ? 1 : 0;
    afterCr = false;
    const ends = new LineEnds(value);
    while (at < value.length) {
      const end = ends.next(at);
      if (end < 0) {
        partial.push(at === 0 ? value : value.slice(at));
        break;
      }
      const line = partial.length > 0 ? partial.join('') + value.slice(at, end) : value.slice(at, end);
      partial = [];
      if (value[end] === '\r' && end + 1 === value.length) afterCr = true;
      at = value[end] === '\r' && value[end + 1] === '\n' ? end + 2 : end + 1;
      if (line !== '') {
        const colon = line.indexOf(':');
        if (colon === 0) continue; // a comment or keep-alive
        const field = colon < 0 ? line : line.slice(0, colon);
        let text = colon < 0 ? '' : line.slice(colon + 1);
        if (text.startsWith(' ')) text = text.slice(1);
        if (field === 'event') name = text;
        else if (field === 'data') {
          data.push(text);
          size += text.length;
        } else if (field === 'id' && !text.includes('\0')) id = text;
        continue;
      }
      // A blank line ends the event.
      const event = { name: name || 'message', id, data, long: size >= LONG_EVENT };
      name = '';
      id = null;
      data = [];
      size = 0;
      if (event.data.length === 0) {
        // A block of comments, or the position the stream starts from.
        if (event.id !== null) onId(event.id);
        continue;
      }
      if (event.long) await pageTurn();
      const text = event.data.join('\n');
      let payload: unknown = null;
      try {
        payload = JSON.parse(text);
      } catch {
        payload = text;
      }
      if (event.long) await pageTurn();
      listener(event.name, payload);
      if (event.id !== null) onId(event.id);
      lastEvent = performance.now();
      if (event.long || lastEvent - sliceFrom >= EVENTS_SLICE_MS) {
        await pageTurn();
        sliceFrom = lastEvent = performance.now();
      }
    }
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
