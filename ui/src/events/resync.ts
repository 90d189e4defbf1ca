// When the page may have missed events: its event stream came back without all it missed (the
// back end keeps the latest events for a stream that comes back, not all of them), or the window
// is looked at again after it was hidden or in the background (a sleeping machine, a suspended
// page, a window whose stream the system dropped). Whoever keeps state from events reads it
// again then.
import { onEventsReconnected } from '../api/host';

/** `missed`: events are known to be lost (the stream came back without them), not only maybe. */
type ResyncListener = (missed: boolean) => void;

const listeners = new Set<ResyncListener>();
let wired = false;

function notify(missed: boolean): void {
  for (const l of listeners) {
    try {
      l(missed);
    } catch (e) {
      console.error(e);
    }
  }
}

function wire(): void {
  if (wired || typeof window === 'undefined') return;
  wired = true;
  onEventsReconnected(() => notify(true));
  window.addEventListener('focus', () => notify(false));
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') notify(false);
  });
}

export function onResync(l: ResyncListener): () => void {
  wire();
  listeners.add(l);
  return () => listeners.delete(l);
}

/**
 * `l` runs only when events are known to be lost: the stream came back without them. Fit for
 * reads too large to repeat whenever the window is looked at again (the list of chats, the shown
 * chat).
 */
export function onEventsMissed(l: () => void): () => void {
  return onEventsReconnected(l);
}
