// When the page may have missed events: its event stream came back after it was lost, or the
// window is looked at again after it was hidden or in the background (a sleeping machine, a
// suspended page, a window whose stream the system dropped). Whoever keeps state from events
// reads it again then.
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
