import { describe, expect, it, vi } from 'vitest';
import { createMessageRenderer } from './stream';

// The formula renderer arrives only when the test lets it.
const gate = vi.hoisted(() => {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { open, opened };
});
vi.mock('katex', async (original) => {
  await gate.opened;
  return original();
});

const nextTask = (): Promise<void> => new Promise((resolve) => setTimeout(resolve, 0));

describe('blocks that waited for a library', () => {
  // Generous: the renderer's slices are real time, and a loaded machine runs them slowly.
  it('are drawn again a slice at a time when it arrives, not all in one go', { timeout: 60_000 }, async () => {
    // Short enough to be drawn whole (formulas typeset at once, not when in view), long enough
    // that drawing every block again takes more than one slice.
    const text = Array.from({ length: 150 }, (_, i) => `Step ${i}: $x_{${i}} + \\frac{${i}}{2}$ holds.`).join('\n\n');
    const el = document.createElement('div');
    document.body.append(el);
    const renderer = createMessageRenderer(el);
    renderer.finish(text);
    const typeset = (): number => el.querySelectorAll('.katex').length;
    const sources = (): number => el.querySelectorAll('.qm-math-source').length;
    for (let i = 0; i < 20000 && sources() < 150; i++) await nextTask();
    expect(sources()).toBe(150);
    expect(typeset()).toBe(0);

    gate.open();
    const seen = new Set<number>();
    for (let i = 0; i < 50000 && typeset() < 150; i++) {
      seen.add(typeset());
      await nextTask();
    }
    await renderer.settled();
    expect(typeset()).toBe(150);
    expect(sources()).toBe(0);
    // Counts between none and all were seen between tasks: the page had turns in between.
    expect([...seen].filter((n) => n > 0 && n < 150).length).toBeGreaterThan(0);
    renderer.destroy();
  });
});
