// How long the model thought before each reasoning block of a saved reply. The back end keeps the
// reasoning's text but not its timing, which only the page saw as the reasoning streamed in: the
// page keeps it here, by the reply's id and the block's place among the reply's reasoning, so
// that a reply read again after a reload still says how long it thought. Only the newest replies'
// are kept.

const KEY = 'qm-thought-times';
const LIMIT = 500;

let known: Map<string, number[]> | null = null;

function read(): Map<string, number[]> {
  if (known) return known;
  known = new Map();
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(KEY) ?? '[]');
    if (Array.isArray(stored)) {
      for (const entry of stored) {
        if (!Array.isArray(entry) || typeof entry[0] !== 'string' || !Array.isArray(entry[1])) continue;
        known.set(entry[0], entry[1].map((ms: unknown) => (typeof ms === 'number' && Number.isFinite(ms) && ms >= 0 ? ms : -1)));
      }
    }
  } catch {
    // Not ours, or not readable here: nothing is known.
  }
  return known;
}

/** The time the model thought before the `index`th reasoning block of reply `messageId`, if kept. */
export function thoughtTime(messageId: string, index: number): number | null {
  const ms = read().get(messageId)?.[index];
  return ms === undefined || ms < 0 ? null : ms;
}

/** Keeps how long the model thought before the `index`th reasoning block of reply `messageId`. */
export function rememberThought(messageId: string, index: number, ms: number): void {
  const all = read();
  const times = all.get(messageId) ?? [];
  if (times[index] === ms) return;
  while (times.length < index) times.push(-1);
  times[index] = ms;
  // The newest last, so that the oldest go first.
  all.delete(messageId);
  all.set(messageId, times);
  for (const old of all.keys()) {
    if (all.size <= LIMIT) break;
    all.delete(old);
  }
  try {
    localStorage.setItem(KEY, JSON.stringify([...all]));
  } catch {
    // Storage full or refused: the time shows until the page is reloaded.
  }
}
