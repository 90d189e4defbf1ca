import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';
import { newEnv, splitLines } from './env';
import { md } from './markdown';
import { sanitizeToString } from './sanitize';
import { createMessageRenderer, type BlockRenderer } from './stream';
import { renderAtOnce, seeded } from './testing';

vi.mock('./host', async (original) => ({
  ...(await original<typeof import('./host')>()),
  prepareSvgFigure: async (source: string) => {
    if (!/<svg[^>]*>/.test(source)) throw { kind: 'parse', message: 'x' };
    return { svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"></svg>', width: 10, height: 10, animated: false, removed: 0 };
  },
}));

// Long answers, of the kinds that froze the page when rendered in one go.
const PROSE = 'and the prose goes on for a while, as prose in an answer does, '.repeat(7);
const section = (i: number): string =>
  `## Part ${i}\n\nSome prose about part ${i} with **bold**, \`code\` and $x_{${i}}$ ${PROSE}\n\n` +
  `- an item ${i}\n- another item\n\n\`\`\`js\nconst v${i} = ${i};\n\`\`\`\n\n> quoted ${i}\n\n| k | v |\n|---|---|\n| ${i} | ${i * 2} |\n\n`;
const LONG = Array.from({ length: 120 }, (_, i) => section(i)).join('') + 'The last paragraph.';
const BIG_TABLE =
  '| a | b | c | d | e |\n|---|---|---|---|---|\n' +
  Array.from({ length: 3000 }, (_, r) => `| ${r} | r${r}b | r${r}c | r${r}d | r${r}e |`).join('\n');
const BIG_CODE = '```python\n' + Array.from({ length: 6000 }, (_, i) => `value_${i} = compute(${i})  # line ${i}`).join('\n') + '\n```';
const BIG_FIGURE =
  '```svg\n<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">\n' +
  Array.from({ length: 6000 }, (_, i) => `<rect x="${i % 100}" y="${i % 97}" width="1" height="1"/>`).join('\n') +
  '\n</svg>\n```';
const AFTER = '\n\nA paragraph after the big block, with *emphasis*.\n\n# A heading after it';

/** The message's blocks in order, whether gathered into chunks or not. */
function blocks(el: HTMLElement): Element[] {
  return [...el.querySelectorAll(':scope > .qm-block, :scope > .qm-chunk > .qm-block')];
}

/** The text rendered as one document, without slicing or laziness. */
function wholeHtml(text: string): string {
  const el = document.createElement('div');
  el.innerHTML = sanitizeToString(md.render(text, { ...newEnv(splitLines(text), false), previews: new Map() }));
  return el.innerHTML;
}

const made: BlockRenderer[] = [];

function renderer(): { el: HTMLElement; renderer: BlockRenderer } {
  const el = document.createElement('div');
  document.body.append(el);
  const made1 = createMessageRenderer(el);
  made.push(made1);
  return { el, renderer: made1 };
}

/** A message rendered from its finished text, once everything it waits for has arrived. */
async function rendered(text: string): Promise<{ el: HTMLElement; renderer: BlockRenderer }> {
  const made1 = renderer();
  made1.renderer.finish(text);
  await made1.renderer.settled();
  return made1;
}

function stream(text: string, seed: number, maxDelta: number): { el: HTMLElement; renderer: BlockRenderer } {
  const random = seeded(seed);
  const { el, renderer: made1 } = renderer();
  const renderer1 = made1;
  for (let at = 0; at < text.length; ) {
    at = Math.min(text.length, at + 1 + Math.floor(random() * maxDelta));
    renderer1.update(text.slice(0, at));
    if (random() < 0.5) renderer1.flush();
  }
  renderer1.finish(text);
  return { el, renderer: renderer1 };
}

beforeAll(async () => {
  // The highlighter and KaTeX in, so that nothing below waits for a chunk.
  await renderAtOnce('```js\nlet a = 1;\n```\n\n```python\nx = 1\n```\n\n$x$');
});

afterEach(() => {
  vi.restoreAllMocks();
  for (const r of made.splice(0)) r.destroy();
  document.body.replaceChildren();
});

describe('a long answer', () => {
  test('is rendered a slice at a time, in order, and ends as the whole text rendered as one document', async () => {
    // Each look at the clock moves it on, so that every slice runs out of time after a few blocks.
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1));
    const { el, renderer: r } = renderer();
    r.finish(LONG);
    const seen: string[] = [blocks(el).map((b) => b.textContent).join('')];
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      const now = blocks(el).map((b) => b.textContent).join('');
      if (now === seen[seen.length - 1] && seen.length > 1) break;
      seen.push(now);
    }
    await r.settled();
    const final = blocks(el).map((b) => b.textContent).join('');
    // The first slice shows the start at once, not the whole; each later slice adds to the end.
    expect(seen[0].length).toBeGreaterThan(0);
    expect(seen[0].length).toBeLessThan(final.length / 10);
    expect(seen.length).toBeGreaterThan(10);
    for (const step of seen) expect(final.startsWith(step)).toBe(true);
    const joined = document.createElement('div');
    joined.innerHTML = blocks(el).map((b) => b.innerHTML).join('');
    expect(joined.innerHTML).toBe(wholeHtml(LONG));
    // Its finished blocks are gathered into chunks that the page lays out only near the view.
    const chunks = el.querySelectorAll(':scope > .qm-chunk');
    expect(LONG.length).toBeGreaterThan(64 * 1024);
    expect(chunks.length).toBeGreaterThan(10);
    expect((chunks[0] as HTMLElement).style.contentVisibility).toBe('auto');
  }, 30_000);

  test('given the same finished text again (its row drawn again), does no work at once: the slices go on', async () => {
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (clock += 1));
    const { el, renderer: r } = renderer();
    r.finish(LONG);
    const first = blocks(el).length;
    for (let i = 0; i < 5; i++) r.finish(LONG);
    expect(blocks(el).length).toBe(first);
    await r.settled();
    expect(blocks(el).length).toBeGreaterThan(first * 10);
  }, 30_000);

  test('places each finished block once: none is moved into a chunk after it is in the page', async () => {
    // A block moved in the page has its layout built again; only the blocks placed before the
    // answer grew long are gathered, once.
    const moved = async (run: (el: HTMLElement) => BlockRenderer): Promise<number> => {
      const el = document.createElement('div');
      document.body.append(el);
      const removed = new Set<Node>();
      const watch = new MutationObserver((records) => records.forEach((r) => r.removedNodes.forEach((n) => removed.add(n))));
      watch.observe(el, { childList: true, subtree: true });
      const r = run(el);
      await r.settled();
      watch.takeRecords().forEach((rec) => rec.removedNodes.forEach((n) => removed.add(n)));
      watch.disconnect();
      return [...removed].filter((n) => n.isConnected && (n as Element).classList?.contains('qm-block')).length;
    };
    const start = (el: HTMLElement) => {
      const r = createMessageRenderer(el);
      made.push(r);
      return r;
    };
    expect(await moved((el) => {
      const r = start(el);
      r.finish(LONG);
      return r;
    })).toBe(0);
    // Streamed: those placed before the answer grew long, and at most the one or two of each
    // frame that were shown while written and keep their element.
    const longer = Array.from({ length: 300 }, (_, i) => section(i)).join('');
    const early = blocks((await rendered(longer.slice(0, 64 * 1024))).el).length;
    const DELTA = 4096;
    const streamed = await moved((el) => {
      const r = start(el);
      for (let at = 0; at < longer.length; at += DELTA) {
        r.append(longer.slice(at, at + DELTA));
        r.flush();
      }
      r.finish();
      return r;
    });
    expect(streamed).toBeLessThanOrEqual(early + 2 * Math.ceil(longer.length / DELTA));
    expect(early + 2 * Math.ceil(longer.length / DELTA)).toBeLessThan(blocks((await rendered(longer)).el).length / 2);
  }, 30_000);

  test.each([
    ['a long answer', LONG],
    ['a huge table and text after it', 'Intro.\n\n' + BIG_TABLE + AFTER],
    ['a huge code block and text after it', 'Intro.\n\n' + BIG_CODE + AFTER],
    ['a huge figure and text after it', 'Intro.\n\n' + BIG_FIGURE + AFTER],
  ])('streamed, %s ends as the same DOM as rendered at once', async (_name, text) => {
    const { el: whole } = await rendered(text);
    for (const seed of [1, 2]) {
      const { el, renderer: r } = stream(text, seed, 9000);
      await r.settled();
      expect(el.innerHTML).toBe(whole.innerHTML);
    }
    // The blocks after a huge one are found where the whole text's parse finds them.
    if (text.endsWith(AFTER)) {
      const tail = blocks(whole).slice(-2).map((b) => b.innerHTML).join('');
      expect(tail).toBe(wholeHtml(AFTER.trim()));
    }
  }, 30_000);
});

describe('a block too big to draw at once', () => {
  test.each([
    ['a table', BIG_TABLE, 'Show all rows', (el: Element) => el.querySelectorAll('tbody tr').length, 3000],
    ['a code block', BIG_CODE, 'Show all', (el: Element) => el.querySelector('code')!.textContent!.split('\n').length, 6001],
    ['a figure', BIG_FIGURE, 'Draw the figure', (el: Element) => el.querySelectorAll('figure.qm-figure img').length, 1],
  ])('%s is shown cut down, with a button that shows it whole', async (_name, big, label, size, whole) => {
    const { el, renderer: r } = await rendered('Intro.\n\n' + big + AFTER);
    const block = blocks(el)[1];
    expect(size(block)).toBeLessThan(whole);
    expect(block.querySelector('.qm-cut-note')?.textContent).toContain(label);
    // What follows is rendered as usual.
    expect(blocks(el).slice(-2).map((b) => b.innerHTML).join('')).toBe(wholeHtml(AFTER.trim()));
    block.querySelector<HTMLButtonElement>('button.qm-show-whole')!.click();
    await r.settled();
    expect(size(block)).toBe(whole);
    expect(block.querySelector('.qm-cut-note')).toBeNull();
  });

  test('a huge table asked for whole is rendered a part at a time, ending as the table rendered at once', async () => {
    const { el, renderer: r } = await rendered('Intro.\n\n' + BIG_TABLE + AFTER);
    const block = blocks(el)[1];
    block.querySelector<HTMLButtonElement>('button.qm-show-whole')!.click();
    // The click made the first rows only; the rest come in the slices after it.
    const first = block.querySelectorAll('tbody tr').length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(1000);
    await r.settled();
    expect(block.querySelectorAll('table').length).toBe(1);
    expect(block.innerHTML).toBe(wholeHtml(BIG_TABLE));
  });

  test('a table cut down gets the rows of its cut a part at a time, in order, and none twice when asked for whole meanwhile', async () => {
    const firstCells = (block: Element) => [...block.querySelectorAll('tbody tr')].map((tr) => tr.firstElementChild!.textContent);
    const { el, renderer: r } = renderer();
    r.finish('Intro.\n\n' + BIG_TABLE + AFTER);
    for (let pass = 0; pass < 100 && blocks(el).length < 2; pass++) r.flush();
    const block = blocks(el)[1];
    // The pass made its first rows, under its note; the others come in the slices after it.
    const first = firstCells(block).length;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(200);
    expect(block.lastElementChild!.className).toBe('qm-cut-note');
    await r.settled();
    expect(firstCells(block)).toEqual(Array.from({ length: 200 }, (_, i) => String(i)));
    expect(block.querySelector('.qm-cut-note')?.textContent).toContain('Showing the first 200 of 3,000 rows.');

    const { el: el2, renderer: r2 } = renderer();
    r2.finish('Intro.\n\n' + BIG_TABLE + AFTER);
    for (let pass = 0; pass < 100 && blocks(el2).length < 2; pass++) r2.flush();
    const block2 = blocks(el2)[1];
    block2.querySelector<HTMLButtonElement>('button.qm-show-whole')!.click();
    await r2.settled();
    expect(block2.innerHTML).toBe(wholeHtml(BIG_TABLE));
  });

  test('being written, is shown cut down and is not rendered again while it grows', () => {
    const { el, renderer: r } = renderer();
    const lines = BIG_CODE.split('\n');
    r.update(lines.slice(0, 4000).join('\n') + '\n');
    r.flush();
    const shown = blocks(el).at(-1)!;
    expect(el.textContent).toContain('Still being written');
    expect(shown.querySelector('code')!.textContent!.split('\n').length).toBeLessThan(1000);
    const spy = vi.spyOn(md, 'parse');
    for (let n = 4001; n < 5000; n += 50) {
      r.update(lines.slice(0, n).join('\n') + '\n');
      r.flush();
    }
    // No line could have ended it, so it was not parsed again, and its element stayed.
    expect(spy).not.toHaveBeenCalled();
    expect(blocks(el).at(-1)).toBe(shown);
  });
});

