import { afterEach, beforeAll, expect, test, vi } from 'vitest';
import { createMessageRenderer, type BlockRenderer } from './stream';
import { renderAtOnce } from './testing';

// The page's observers, driven by the test. A chunk is measured as soon as it is observed; the
// chunks' own observer (the one told of chunks) reports only what the test says.
vi.stubGlobal(
  'ResizeObserver',
  class {
    constructor(private readonly callback: (entries: unknown[]) => void) {}
    observe(): void {
      setTimeout(() => this.callback([{ borderBoxSize: [{ blockSize: 400 }], contentRect: { height: 400 } }]), 0);
    }
    disconnect(): void {}
  },
);
const observers: Array<{ observed: Set<Element>; report: (entries: unknown[]) => void }> = [];
vi.stubGlobal(
  'IntersectionObserver',
  class {
    readonly observed = new Set<Element>();
    constructor(readonly report: (entries: unknown[]) => void) {
      observers.push(this);
    }
    observe(el: Element): void {
      this.observed.add(el);
    }
    unobserve(el: Element): void {
      this.observed.delete(el);
    }
    disconnect(): void {
      this.observed.clear();
    }
  },
);

/** Tells the chunks' observer that the chunks at `indexes` are near the view or far from it. */
function moved(el: HTMLElement, indexes: number[], near: boolean): void {
  const chunks = [...el.querySelectorAll(':scope > .qm-chunk')];
  const observer = observers.find((o) => chunks.some((c) => o.observed.has(c)))!;
  observer.report(indexes.map((i) => ({ target: chunks[i], isIntersecting: near, boundingClientRect: { height: 1234 } })));
}

const chunkAt = (el: HTMLElement, i: number): HTMLElement => el.querySelectorAll<HTMLElement>(':scope > .qm-chunk')[i];

// A long answer whose first chunk holds a table too big to draw at once.
const PROSE = 'and the prose goes on for a while, as prose in an answer does, '.repeat(7);
const TABLE = '| a | b |\n|---|---|\n' + Array.from({ length: 2000 }, (_, r) => `| ${r} | r${r}b |`).join('\n');
const LONG =
  `Before the table, with **bold** and a [link](https://example.com/a).\n\n${TABLE}\n\n` +
  Array.from({ length: 200 }, (_, i) => `## Part ${i}\n\nProse of [part ${i}](https://example.com/${i}): ${PROSE}\n\n`).join('') +
  'The last paragraph.';

const made: BlockRenderer[] = [];
async function rendered(text: string): Promise<HTMLElement> {
  const el = document.createElement('div');
  document.body.append(el);
  const renderer = createMessageRenderer(el);
  made.push(renderer);
  renderer.finish(text);
  await renderer.settled();
  // Every full chunk measured and watched.
  await settled(() => expect(chunkAt(el, 0).style.contentVisibility).toBe('auto'));
  return el;
}

beforeAll(async () => {
  await renderAtOnce('$x$');
});

// A loaded machine (CI on two cores) can take seconds over what one core alone does in a blink:
// the outcome is waited for as long as it may take, never raced against the default second.
const settled = (check: () => void) => vi.waitFor(check, { timeout: 20_000, interval: 10 });

afterEach(() => {
  for (const r of made.splice(0)) r.destroy();
  document.body.replaceChildren();
});

test('a chunk far from the view lets its elements go, keeping its height, and comes back as it was', async () => {
  const el = await rendered(LONG);
  const chunks = el.querySelectorAll(':scope > .qm-chunk').length;
  expect(chunks).toBeGreaterThan(4);
  const before = [0, 1, 2].map((i) => chunkAt(el, i).innerHTML);
  expect(before[0]).toContain('Showing the first');

  moved(el, [0, 1, 2], false);
  await settled(() => expect(chunkAt(el, 2).childElementCount).toBe(0));
  for (const i of [0, 1, 2]) expect(chunkAt(el, i).style.height).toBe('1234px');
  // The others, and the chunk being filled at the end, keep theirs.
  expect(chunkAt(el, 3).childElementCount).toBeGreaterThan(0);
  expect(el.querySelectorAll(':scope > .qm-chunk').length).toBe(chunks);
  expect(el.lastElementChild!.textContent).toContain('The last paragraph.');

  moved(el, [0, 1, 2], true);
  await settled(() => expect(chunkAt(el, 2).childElementCount).toBeGreaterThan(0));
  expect([0, 1, 2].map((i) => chunkAt(el, i).innerHTML)).toEqual(before);
  expect(chunkAt(el, 0).style.height).toBe('');

  // The table's button still shows it whole; a chunk holding a block shown whole stays.
  chunkAt(el, 0).querySelector<HTMLButtonElement>('button.qm-show-whole')!.click();
  await settled(() => expect(chunkAt(el, 0).querySelectorAll('tbody tr').length).toBe(2000));
  moved(el, [0, 1], false);
  await settled(() => expect(chunkAt(el, 1).childElementCount).toBe(0));
  expect(chunkAt(el, 0).querySelectorAll('tbody tr').length).toBe(2000);
}, 30_000);

test.each(['selection', 'focus'])("a chunk that holds the reader's %s keeps its elements", async (what) => {
  const el = await rendered(LONG);
  const held = chunkAt(el, 1).querySelector(what === 'focus' ? 'a' : 'h2')!;
  if (what === 'focus') {
    (held as HTMLElement).focus();
    expect(document.activeElement).toBe(held);
  } else {
    const range = document.createRange();
    range.selectNodeContents(held);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    document.dispatchEvent(new Event('selectionchange'));
  }
  moved(el, [0, 1, 2], false);
  await settled(() => expect(chunkAt(el, 2).childElementCount).toBe(0));
  expect(chunkAt(el, 0).childElementCount).toBe(0);
  expect(chunkAt(el, 1).contains(held)).toBe(true);
  if (what === 'selection') expect(document.getSelection()!.toString()).toBe(held.textContent);
  document.getSelection()!.removeAllRanges();
  document.dispatchEvent(new Event('selectionchange'));
}, 30_000);
