// Runs in the browser page of stream-bench.mjs: streams a generated answer through the block
// renderer and through a full re-render on every delta, and hands the timings back.
import { newEnv, splitLines } from '../../ui/src/render/env';
import { md } from '../../ui/src/render/markdown';
import { sanitizeToFragment } from '../../ui/src/render/sanitize';
import { createMessageRenderer } from '../../ui/src/render/stream';
import '../../ui/src/render/index';

export interface Timings {
  length: number;
  codeBlocks: number;
  cuts: number[];
  /** Per delta: the renderer's own time, then the page's layout of the result. */
  ours: number[];
  oursLayout: number[];
  /** Per timed delta: its index, the full re-render's time and the layout of its result. */
  full: Array<[number, number, number]>;
}

function answer(kb: number): { text: string; codeBlocks: number } {
  const parts: string[] = [];
  let size = 0;
  let codeBlocks = 0;
  const target = kb * 1024;
  const codeEvery = Math.floor(target / 20);
  let nextCode = codeEvery / 2;
  for (let i = 0; size < target; i++) {
    const section: string[] = [];
    section.push(`## Section ${i}\n`);
    section.push(
      `The measurement in section ${i} uses **bold** words, \`inline code\`, a [link](https://example.com/${i}) and the formula $a_${i} = b^2 + c$; ` +
        'prices such as $5 and $10 stay prose. ' +
        'Several sentences follow so that paragraphs are as long as in real answers. '.repeat(4) + '\n',
    );
    section.push(`- point one of ${i}\n- point two with $x^2$\n- point three\n`);
    if (i % 3 === 0) {
      section.push('| metric | value | change |\n|:--|--:|--:|\n' + Array.from({ length: 8 }, (_, r) => `| m${r} | ${r * i} | +${r}% |`).join('\n') + '\n');
    }
    if (i % 4 === 0) section.push(`$$\n\\sum_{k=1}^{${i + 1}} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$\n`);
    if (size >= nextCode && codeBlocks < 20) {
      codeBlocks++;
      nextCode += codeEvery;
      const lines = Array.from({ length: 40 }, (_, l) => `    value_${l} = compute(${l}, "text ${l}")  # step ${l}`);
      section.push('```python\ndef block_' + codeBlocks + '():\n' + lines.join('\n') + '\n    return value_0\n```\n');
    }
    const text = section.join('\n') + '\n';
    parts.push(text);
    size += text.length;
  }
  return { text: parts.join(''), codeBlocks };
}

async function run(kb: number, sampleEvery: number): Promise<Timings> {
  const { text, codeBlocks } = answer(kb);
  // Deltas of 1 to 24 characters, as providers send them.
  let seed = 7;
  const random = (): number => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
  const cuts: number[] = [];
  for (let at = 0; at < text.length; ) {
    at = Math.min(text.length, at + 1 + Math.floor(random() * 24));
    cuts.push(at);
  }

  // Load the chunks (formulas, the highlighter and its language) before timing.
  const warm = createMessageRenderer(document.createElement('div'));
  warm.finish(text.slice(0, 30000));
  await warm.settled();

  // Layout is forced after each delta on both sides, so that the page's own work is counted too;
  // it is timed apart from the rendering.
  const ours: number[] = [];
  const oursLayout: number[] = [];
  const mine = document.createElement('div');
  document.body.append(mine);
  const renderer = createMessageRenderer(mine);
  for (const at of cuts) {
    const t0 = performance.now();
    renderer.update(text.slice(0, at));
    renderer.flush();
    const t1 = performance.now();
    void mine.offsetHeight;
    ours.push(t1 - t0);
    oursLayout.push(performance.now() - t1);
  }
  renderer.finish(text);
  mine.remove();

  const full: Array<[number, number, number]> = [];
  const whole = document.createElement('div');
  document.body.append(whole);
  for (let i = 0; i < cuts.length; i += sampleEvery) {
    const part = text.slice(0, cuts[i]);
    const t0 = performance.now();
    const env = { ...newEnv(splitLines(part), true), previews: new Map() };
    whole.replaceChildren(sanitizeToFragment(md.render(part, env)));
    const t1 = performance.now();
    void whole.offsetHeight;
    full.push([i, t1 - t0, performance.now() - t1]);
  }
  whole.remove();
  return { length: text.length, codeBlocks, cuts, ours, oursLayout, full };
}

(window as unknown as { runStreamBench: typeof run }).runStreamBench = run;
