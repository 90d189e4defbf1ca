import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, test, vi } from 'vitest';
import type { TextPart } from '../state/liveTurn';
import ReasoningBlock from './ReasoningBlock.svelte';

// A reasoning streamed in, as the live turn keeps it: its deltas, never joined.
const paragraph = (i: number) => `Step ${i}: weigh the option with **care** and move on.\n\n`;
function grow(part: TextPart, delta: string): TextPart {
  part.pieces.push(delta);
  return { kind: 'text', pieces: part.pieces, count: part.count + 1, length: part.length + delta.length };
}

let target: HTMLElement;
let block: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (block) unmount(block);
  block = null;
  target?.remove();
});

const paragraphs = () => [...target.querySelectorAll('p')];

test('a delta of a long streaming reasoning keeps the elements of the blocks before it', async () => {
  target = document.createElement('div');
  document.body.append(target);
  const props = $state({ part: { kind: 'text', pieces: [], count: 0, length: 0 } as TextPart, live: true });
  block = mount(ReasoningBlock, { target, props });
  for (let i = 0; i < 300; i++) props.part = grow(props.part, paragraph(i));
  flushSync();
  // Open while it streams, its blocks drawn as the answer's are.
  expect(target.querySelector('details')?.open).toBe(true);
  await vi.waitFor(() => expect(paragraphs().length).toBe(300), { timeout: 20_000 });
  const before = paragraphs();

  const removed: Node[] = [];
  const watch = new MutationObserver((records) => {
    for (const r of records) removed.push(...r.removedNodes);
  });
  watch.observe(target, { childList: true, subtree: true });
  props.part = grow(props.part, paragraph(300));
  flushSync();
  await vi.waitFor(() => expect(paragraphs().at(-1)?.textContent).toMatch(/^Step 300:/), { timeout: 20_000 });
  watch.disconnect();

  // Every earlier paragraph is the very element drawn before; only the block being written at the
  // end was drawn again.
  const after = paragraphs();
  expect(after.length).toBe(301);
  const kept = before.slice(0, -1);
  expect(after.slice(0, kept.length).every((p, i) => p === kept[i])).toBe(true);
  expect(kept.every((p) => p.isConnected)).toBe(true);
  const removedParagraphs = removed.flatMap((n) => (n instanceof Element ? [n, ...n.querySelectorAll('p')] : []))
    .filter((n) => n.tagName === 'P');
  expect(removedParagraphs.filter((p) => kept.includes(p as HTMLParagraphElement))).toEqual([]);
});
