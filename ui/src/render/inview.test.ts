import { beforeAll, expect, test, vi } from 'vitest';
import { newEnv, splitLines } from './env';
import { md } from './markdown';
import { sanitizeToString } from './sanitize';
import { createMessageRenderer } from './stream';

const drawn = vi.hoisted(() => ({ sources: [] as string[] }));
vi.mock('mermaid', () => ({
  default: {
    render: async (_id: string, source: string) => {
      drawn.sources.push(source);
      return { svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><text>A</text></svg>', width: 200, height: 100 };
    },
  },
}));

// The page's IntersectionObserver, driven by the test; set before the first render asks for it.
const observed = new Set<Element>();
let report: (entries: Array<{ target: Element; isIntersecting: boolean }>) => void = () => {};
vi.stubGlobal(
  'IntersectionObserver',
  class {
    constructor(callback: typeof report) {
      report = callback;
    }
    observe(el: Element): void {
      observed.add(el);
    }
    unobserve(el: Element): void {
      observed.delete(el);
    }
    disconnect(): void {}
  },
);

async function rendered(text: string): Promise<HTMLElement> {
  const el = document.createElement('div');
  document.body.append(el);
  const renderer = createMessageRenderer(el);
  renderer.finish(text);
  await renderer.settled();
  return el;
}

beforeAll(async () => {
  // The highlighter and KaTeX in, so that what is drawn later could have been drawn at once.
  const warm = await rendered('```js\nlet a = 1;\n```\n\n$x$');
  report([...observed].map((target) => ({ target, isIntersecting: true })));
  await rendered('');
  expect(warm.querySelector('.hljs-keyword')).not.toBeNull();
  expect(warm.querySelector('.katex')).not.toBeNull();
});

// Code long enough not to be highlighted at once, and formulas not drawn before.
const answer = (word: string): string =>
  `Before $a^{${word}}$ and $b_{${word}}$.\n\n` +
  '```js\n' + Array.from({ length: 400 }, (_, i) => `const ${word}${i} = ${i};`).join('\n') + '\n```' +
  `\n\n$$\\frac{${word}}{2}$$\n\nAfter.`;
const SHORT = answer('short');
// The same in a long answer.
const LONG = answer('lazy') + '\n\n' + Array.from({ length: 400 }, (_, i) => `Paragraph ${i} of plain words that go on. `.repeat(5)).join('\n\n');

test('in a short answer, highlighting and typesetting are done at once', async () => {
  const el = await rendered(SHORT);
  expect(el.querySelector('.hljs-keyword')).not.toBeNull();
  expect(el.querySelectorAll('.katex').length).toBe(3);
  expect(el.querySelector('[data-qm-tex], [data-qm-lang]')).toBeNull();
});

test('in a long answer, highlighting and typesetting of a finished block wait until it comes into view, then draw it as at once', async () => {
  const text = LONG;
  expect(text.length).toBeGreaterThan(64 * 1024);
  observed.clear();
  const el = await rendered(text);
  expect(el.querySelector('.hljs-keyword')).toBeNull();
  expect(el.querySelector('.katex')).toBeNull();
  expect(observed.size).toBe(4);
  // Shown meanwhile as text.
  expect(el.querySelector('code')!.textContent).toContain('const lazy399 = 399;');
  expect([...el.querySelectorAll('.qm-math-source')].map((f) => f.textContent)).toEqual(['$a^{lazy}$', '$b_{lazy}$', '$$\\frac{lazy}{2}$$']);
  // One of them comes into view: only it is drawn.
  const [first] = [...observed].filter((e) => e.hasAttribute('data-qm-tex'));
  report([{ target: first, isIntersecting: true }]);
  await rendered('');
  expect(el.querySelectorAll('.katex').length).toBe(1);
  expect(el.querySelector('.hljs-keyword')).toBeNull();
  report([...observed].map((target) => ({ target, isIntersecting: true })));
  await rendered('');
  const whole = document.createElement('div');
  whole.innerHTML = sanitizeToString(md.render(text, { ...newEnv(splitLines(text), false), previews: new Map() }));
  const shown = document.createElement('div');
  shown.innerHTML = [...el.querySelectorAll(':scope > .qm-block, :scope > .qm-chunk > .qm-block')].map((b) => b.innerHTML).join('');
  expect(shown.innerHTML).toBe(whole.innerHTML);
  expect(el.querySelectorAll('.katex').length).toBe(3);
});

test('in a long answer, a diagram is drawn only once it comes into view', async () => {
  const diagram = (i: number) => '```mermaid\ngraph LR\n  A' + i + ' --> B' + i + '\n```';
  const text = diagram(1) + '\n\n' + LONG + '\n\n' + diagram(2);
  observed.clear();
  drawn.sources.length = 0;
  const el = await rendered(text);
  expect(drawn.sources).toEqual([]);
  expect(el.querySelector('.qm-diagram')).toBeNull();
  // Shown meanwhile as its source.
  expect(el.querySelector('[data-qm-mermaid] code')!.textContent).toContain('A1 --> B1');
  const waiting = [...observed].filter((e) => e.hasAttribute('data-qm-mermaid'));
  expect(waiting.length).toBe(2);
  report([{ target: waiting[1], isIntersecting: true }]);
  await rendered('');
  await new Promise((resolve) => setTimeout(resolve, 0));
  await rendered('');
  expect(drawn.sources).toEqual(['graph LR\n  A2 --> B2\n']);
  expect(el.querySelectorAll('img').length).toBe(1);
  expect(el.querySelector('[data-qm-mermaid] code')!.textContent).toContain('A1 --> B1');
});

test('a long answer drawn again waits for the view as the first time did, however much of it was drawn before', async () => {
  // Its chat opened again: a new renderer of the same text, after the first drew every formula.
  const text = answer('again') + '\n\n' + LONG;
  observed.clear();
  const first = await rendered(text);
  report([...observed].map((target) => ({ target, isIntersecting: true })));
  await rendered('');
  expect(first.querySelectorAll('.katex').length).toBe(6);
  first.remove();
  observed.clear();
  const again = await rendered(text);
  expect(again.querySelector('.katex')).toBeNull();
  expect([...again.querySelectorAll('[data-qm-tex]')].map((f) => f.textContent)).toEqual(
    ['$a^{again}$', '$b_{again}$', '$$\\frac{again}{2}$$', '$a^{lazy}$', '$b_{lazy}$', '$$\\frac{lazy}{2}$$']);
});

test('a long answer that streamed keeps the formulas it drew while they were being written', async () => {
  const el = document.createElement('div');
  document.body.append(el);
  const renderer = createMessageRenderer(el);
  const formulas = LONG + '\n\nAt the end $c^{streamed}$ and $$\\frac{streamed}{3}$$';
  renderer.update(formulas);
  renderer.flush();
  await renderer.settled();
  expect(el.querySelectorAll('.katex').length).toBe(2);
  renderer.finish(formulas);
  await renderer.settled();
  expect(el.querySelectorAll('.katex').length).toBe(2);
  expect(el.querySelector('[data-qm-tex^="c^"], [data-qm-tex^="\\\\frac{streamed"]')).toBeNull();
  renderer.destroy();
});
