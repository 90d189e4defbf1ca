// Shared by the render pipeline's tests.
import { createMessageRenderer } from './stream';

/** A message rendered from its finished text, once everything it waits for has arrived. */
export async function renderAtOnce(text: string): Promise<HTMLElement> {
  const el = document.createElement('div');
  document.body.append(el);
  const renderer = createMessageRenderer(el);
  renderer.finish(text);
  await renderer.settled();
  return el;
}

/** A small deterministic random source, so that a failing cut can be replayed. */
export function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
