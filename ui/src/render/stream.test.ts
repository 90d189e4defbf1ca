import { beforeAll, describe, expect, test, vi } from 'vitest';
import { newEnv, splitLines } from './env';
import { md } from './markdown';
import { sanitizeToString } from './sanitize';
import { createMessageRenderer } from './stream';
import { renderAtOnce, seeded } from './testing';

// Figures are prepared by the back end; here a stand-in answers as it does: an unfinished
// prefix while streaming is "incomplete" until the root tag is complete.
vi.mock('./host', async (original) => ({
  ...(await original<typeof import('./host')>()),
  prepareSvgFigure: async (source: string, _palette: unknown, options: { streaming?: boolean }) => {
    if (!/<svg[^>]*>/.test(source)) throw { kind: options.streaming ? 'incomplete' : 'parse', message: 'x' };
    return { svg: source.trim(), width: 120, height: 60, animated: false, removed: 0 };
  },
}));

const ANSWER = `# Streaming answer

Some prose with **bold**, _emphasis_, \`code\`, a [link](https://example.com) and a price of $5 or $10.
A formula $e^{i\\pi} + 1 = 0$ sits inline.

Heading as setext
-----------------

1. first
2. second

3. third after a blank line, still the same list

- a bullet
  continued lazily
- another

    indented code

    after a blank line, the same code block

> a quote
> over two lines

| name | value |
|:-----|------:|
| a    | 1     |
| b    | $x_2$ |

\`\`\`python
def f(x):

    return x * 2  # a blank line above, inside the fence
\`\`\`
text right after a fence
***

$$
\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}
$$

<details><summary>raw html</summary>inside</details>

~~~svg
<svg viewBox="0 0 120 60"><rect width="50" height="20" fill="var(--accent)"/></svg>
~~~

\`\`\`openui-lang
root = Stats([a, b])
a = Stat("Revenue", "$48.2k", "+8.1%", "vs last month")
b = Stat("Churn", "1.8%", "-0.3 pt")
\`\`\`

\`\`\`openui-lang
root = Chart("bar", "Broken", ["a"], [missing])
\`\`\`

Setext candidate
===

Last paragraph, ending without a line break`;

/** Streams `text` in random deltas: given whole each time, or (`deltas`) only what is new. */
function stream(text: string, seed: number, maxDelta: number, frameChance: number, deltas = false): Promise<HTMLElement> {
  const random = seeded(seed);
  const el = document.createElement('div');
  document.body.append(el);
  const renderer = createMessageRenderer(el);
  let at = 0;
  while (at < text.length) {
    const from = at;
    at = Math.min(text.length, at + 1 + Math.floor(random() * maxDelta));
    if (deltas) renderer.append(text.slice(from, at));
    else renderer.update(text.slice(0, at));
    // Frames come at uneven times: sometimes after every delta, sometimes after several.
    if (random() < frameChance) renderer.flush();
  }
  if (deltas) renderer.finish();
  else renderer.finish(text);
  return renderer.settled().then(() => el);
}

beforeAll(async () => {
  // Load the chunks once, so that every render below sees the same libraries.
  await renderAtOnce(ANSWER);
});

describe('a streamed answer ends as the same DOM as the answer rendered at once', () => {
  test.each([
    [1, 3, 0.6],
    [2, 12, 0.6],
    [3, 40, 0.3],
    [4, 1, 0.6],
    // Every prefix of the answer is rendered once: each place a block could be frozen too early.
    [5, 1, 1],
  ])('cut with seed %s into deltas of up to %s characters, a frame after a delta at odds %s', async (seed, maxDelta, odds) => {
    const whole = await renderAtOnce(ANSWER);
    const streamed = await stream(ANSWER, seed, maxDelta, odds);
    expect(streamed.innerHTML).toBe(whole.innerHTML);
  });

  test.each([
    ['a fence still open at the end', 'intro\n\n```js\nlet a = 1;\n'],
    ['a formula still open at the end', 'intro\n\n$$\nx ='],
    ['a table growing row by row', 'intro\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 |'],
    ['line breaks written as CR LF', 'one\r\n\r\ntwo\r\n```\r\ncode\r\n```\r\n\r\nthree'],
  ])('%s', async (_name, text) => {
    const whole = await renderAtOnce(text);
    for (const seed of [5, 6, 7]) {
      expect((await stream(text, seed, 4, 0.6)).innerHTML).toBe(whole.innerHTML);
    }
  });

  test.each([
    [11, 1, 1],
    [12, 5, 0.5],
    [13, 64, 0.3],
    [14, 4096, 1],
  ])('given only its deltas (seed %s, up to %s characters, a frame after a delta at odds %s)', async (seed, maxDelta, odds) => {
    const whole = await renderAtOnce(ANSWER);
    expect((await stream(ANSWER, seed, maxDelta, odds, true)).innerHTML).toBe(whole.innerHTML);
  });

  test('block by block, the answer reads as the whole text rendered as one document', async () => {
    const el = await renderAtOnce(ANSWER);
    const env = { ...newEnv(splitLines(ANSWER), false), previews: new Map() };
    const whole = document.createElement('div');
    whole.innerHTML = sanitizeToString(md.render(ANSWER, env));
    const blocks = document.createElement('div');
    blocks.innerHTML = [...el.children].map((block) => block.innerHTML).join('');
    expect(blocks.innerHTML).toBe(whole.innerHTML);
  });
});

describe('while an answer streams', () => {
  const section = (i: number): string =>
    `## Part ${i}\n\nSome text about part ${i} with $x_${i}$ and **bold**.\n\n\`\`\`js\nconst v${i} = ${i};\n\`\`\`\n\n| k | v |\n|---|---|\n| ${i} | ${i * 2} |\n\n`;

  test('the text parsed per frame stays as small late in the answer as early', () => {
    const text = Array.from({ length: 60 }, (_, i) => section(i)).join('');
    const el = document.createElement('div');
    const renderer = createMessageRenderer(el);
    const parsed: number[] = [];
    for (let at = 13; at < text.length; at += 13) {
      renderer.update(text.slice(0, at));
      renderer.flush();
      parsed.push(renderer.lastParsed);
    }
    // Never more than the open block and the blocks not yet known to be finished.
    expect(Math.max(...parsed)).toBeLessThan(section(59).length);
    expect(parsed.length).toBeGreaterThan(500);
  });

  test('given deltas, it holds only the text not yet cut into finished blocks', async () => {
    const text = Array.from({ length: 80 }, (_, i) => section(i)).join('');
    const el = document.createElement('div');
    document.body.append(el);
    const renderer = createMessageRenderer(el);
    const held: number[] = [];
    for (let at = 0; at < text.length; at += 97) {
      renderer.append(text.slice(at, at + 97));
      renderer.flush();
      held.push(renderer.held);
    }
    expect(Math.max(...held)).toBeLessThan(2 * section(79).length + 97);
    renderer.finish();
    await renderer.settled();
    expect(el.innerHTML).toBe((await renderAtOnce(text)).innerHTML);
  });

  test('finished blocks keep their DOM untouched while later ones grow', async () => {
    const text = ANSWER;
    const el = document.createElement('div');
    document.body.append(el);
    const renderer = createMessageRenderer(el);
    renderer.update(text.slice(0, 400));
    renderer.flush();
    const frozen = [...el.children].slice(0, 2);
    expect(frozen.length).toBe(2);
    const snapshot = frozen.map((block) => block.innerHTML);
    const touched: Node[] = [];
    const observer = new MutationObserver((records) => records.forEach((r) => touched.push(r.target)));
    observer.observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
    for (let at = 400; at < text.length; at += 5) {
      renderer.update(text.slice(0, at));
      renderer.flush();
    }
    renderer.finish(text);
    await renderer.settled();
    observer.disconnect();
    expect(frozen.map((block) => block.isConnected)).toEqual([true, true]);
    expect(frozen.map((block) => block.innerHTML)).toEqual(snapshot);
    expect(touched.filter((node) => frozen.some((block) => block.contains(node)))).toEqual([]);
  });

  test('updates between frames are rendered once, at the next frame', async () => {
    const el = document.createElement('div');
    const renderer = createMessageRenderer(el);
    const spy = vi.spyOn(md, 'parse');
    for (const text of ['a', 'ab', 'abc', 'abcd']) renderer.update(text);
    expect(spy.mock.calls.filter((call) => call[0].startsWith('a') && call[0].length <= 4)).toEqual([]);
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    await new Promise((resolve) => setTimeout(resolve, 0));
    // Other tests' renderers may render too; only this one's texts count.
    const ours = spy.mock.calls.map((call) => call[0]).filter((text) => text.startsWith('a') && text.length <= 4);
    expect(ours).toEqual(['abcd']);
    expect(el.textContent?.trim()).toBe('abcd');
    spy.mockRestore();
  });

  test('a text that no longer begins as before is rendered from the start', async () => {
    const el = document.createElement('div');
    const renderer = createMessageRenderer(el);
    renderer.update('first paragraph\n\nsecond paragraph\n\nthird');
    renderer.flush();
    renderer.finish('another answer\n\nentirely');
    await renderer.settled();
    expect(el.innerHTML).toBe((await renderAtOnce('another answer\n\nentirely')).innerHTML);
  });
});
