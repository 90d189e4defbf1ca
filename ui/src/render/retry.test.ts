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
  it('are drawn again a slice at a time when it arrives, not all in one go', async () => {
    // Short enough to be drawn whole (formulas typeset at once, not when in view), long enough
    // that drawing every block again takes more than one slice.
    const text = Array.from({ length: 300 }, (_, i) => `Step ${i}: $x_{${i}} + \\frac{${i}}{2}$ holds.`).join('\n\n');
    const el = document.createElement('div');
    document.body.append(el);
    const renderer = createMessageRenderer(el);
    renderer.finish(text);
    const typeset = (): number => el.querySelectorAll('.katex').length;
    const sources = (): number => el.querySelectorAll('.qm-math-source').length;
    for (let i = 0; i < 2000 && sources() < 300; i++) await nextTask();
    expect(sources()).toBe(300);
    expect(typeset()).toBe(0);

    gate.open();
    const seen = new Set<number>();
    for (let i = 0; i < 5000 && typeset() < 300; i++) {
      seen.add(typeset());
      await nextTask();
    }
    await renderer.settled();
    expect(typeset()).toBe(300);
    expect(sources()).toBe(0);
    // Counts between none and all were seen between tasks: the page had turns in between.
    expect([...seen].filter((n) => n > 0 && n < 300).length).toBeGreaterThan(0);
    renderer.destroy();
  });
});
