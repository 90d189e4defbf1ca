// When the page may have missed events: its event stream came back without all it missed (the
// back end keeps the latest events for a stream that comes back, not all of them), or the window
// is looked at again after it was hidden or in the background (a sleeping machine, a suspended
// page, a window whose stream the system dropped). Whoever keeps state from events reads it
// again then.
import { onEventsReconnected } from '../api/host';

const listeners = new Set<() => void>();
let wired = false;

function notify(): void {
  for (const l of listeners) {
    try {
      l();
    } catch (e) {
      console.error(e);
    }
  }
}

function wire(): void {
  if (wired || typeof window === 'undefined') return;
  wired = true;
  onEventsReconnected(notify);
  window.addEventListener('focus', notify);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') notify();
  });
}

export function onResync(l: () => void): () => void {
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
