import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setRenderHost, type RenderSettings } from './host';
import { createMessageRenderer } from './stream';
import { renderAtOnce } from './testing';

const drawn = vi.hoisted(() => ({ sources: [] as string[], configs: [] as unknown[] }));
const prepared = vi.hoisted(() => ({ calls: [] as Array<{ source: string; palette: Record<string, unknown>; options: Record<string, unknown> }> }));

vi.mock('mermaid', () => ({
  default: {
    render: async (_id: string, source: string, options: { config: unknown }) => {
      drawn.sources.push(source);
      drawn.configs.push(options.config);
      if (source.includes('broken')) throw new Error('Parse error on line 2');
      return { svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><text>A</text></svg>', width: 200, height: 100 };
    },
  },
}));

vi.mock('./host', async (original) => ({
  ...(await original<typeof import('./host')>()),
  prepareSvgFigure: async (source: string, palette: Record<string, unknown>, options: Record<string, unknown>) => {
    prepared.calls.push({ source, palette, options });
    if (!/<svg[^>]*>/.test(source)) throw { kind: options.streaming ? 'incomplete' : 'parse', message: 'SVG root tag is incomplete' };
    if (source.includes('nothing')) throw { kind: 'empty', message: 'SVG has nothing to draw' };
    return { svg: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 321 123"><rect/></svg>', width: 321.4, height: 123, animated: false, removed: 1 };
  },
}));

function host(settings: Partial<RenderSettings> = {}, theme: 'light' | 'dark' = 'light'): void {
  setRenderHost({
    settings: () => ({ renderSvgFigures: true, renderOpenuiBlocks: true, ...settings }),
    openExternal: () => {},
    theme: () => theme,
  });
}

beforeEach(() => {
  drawn.sources.length = 0;
  drawn.configs.length = 0;
  prepared.calls.length = 0;
  host();
});
afterEach(() => host());

/** Streams `text` one character per frame and returns the element after the last frame. */
async function streamByCharacter(text: string, el = document.createElement('div')): Promise<HTMLElement> {
  const renderer = createMessageRenderer(el);
  for (let at = 1; at <= text.length; at++) {
    renderer.update(text.slice(0, at));
    renderer.flush();
    await Promise.resolve();
  }
  renderer.finish(text);
  await renderer.settled();
  return el;
}

describe('mermaid diagrams', () => {
  const DIAGRAM = 'graph TD\n  A --> B\n  B --> C\n';

  test('are drawn once, when the fence has closed, strictly, and shown as an image', async () => {
    const el = await streamByCharacter('Flow:\n\n```mermaid\n' + DIAGRAM + '```\n\nAfter the diagram.');
    expect(drawn.sources).toEqual([DIAGRAM]);
    expect(drawn.configs).toEqual([expect.objectContaining({ securityLevel: 'strict', theme: 'default' })]);
    const img = el.querySelector('figure.qm-diagram img')!;
    expect(img.getAttribute('src')).toMatch(/^data:image\/svg\+xml/);
    expect([img.getAttribute('width'), img.getAttribute('height')]).toEqual(['200', '100']);
    expect(el.querySelector('svg')).toBeNull();
  });

  test('follow a dark page', async () => {
    host({}, 'dark');
    await renderAtOnce('```mermaid\ngraph LR\n  X --> Y\n```');
    expect(drawn.configs).toEqual([expect.objectContaining({ theme: 'dark' })]);
  });

  test('that cannot be drawn show their source', async () => {
    const el = await renderAtOnce('```mermaid\ngraph TD\n  broken -->\n```');
    expect(el.querySelector('img')).toBeNull();
    expect(el.querySelector('.qm-code code')?.textContent).toBe('graph TD\n  broken -->\n');
    expect(el.querySelector('.qm-code-note')?.textContent).toBe('The diagram could not be drawn');
  });
});

describe('svg figures', () => {
  const FIGURE = '<svg viewBox="0 0 321 123">\n  <rect width="10" height="10" fill="var(--accent)"/>\n</svg>\n';

  test('are prepared as a prefix while the fence is open and in full once it closed', async () => {
    document.documentElement.style.setProperty('--accent', '#123456');
    document.documentElement.style.setProperty('--c3', '#abcdef');
    const el = await streamByCharacter('Figure:\n\n```svg\n' + FIGURE + '```\n');
    document.documentElement.style.removeProperty('--accent');
    document.documentElement.style.removeProperty('--c3');

    const streaming = prepared.calls.filter((c) => c.options.streaming === true);
    const final = prepared.calls.filter((c) => c.options.streaming === false);
    expect(streaming.length).toBeGreaterThan(1);
    expect(streaming.map((c) => c.source).filter((s) => !FIGURE.startsWith(s))).toEqual([]);
    expect(final.map((c) => c.source)).toEqual([FIGURE]);
    expect(final[0].palette).toMatchObject({ accent: '#123456', isDark: false });
    expect((final[0].palette.series as string[])[2]).toBe('#abcdef');

    const img = el.querySelector('figure.qm-figure img')!;
    expect(img.getAttribute('src')).toMatch(/^data:image\/svg\+xml/);
    expect([img.getAttribute('width'), img.getAttribute('height')]).toEqual(['321', '123']);
    expect(el.querySelector('svg')).toBeNull();
  });

  test('an "incomplete" answer while streaming is no error', async () => {
    const el = document.createElement('div');
    const renderer = createMessageRenderer(el);
    renderer.update('```svg\n<svg viewBox="0 0');
    renderer.flush();
    await renderer.settled();
    expect(prepared.calls.map((c) => c.options.streaming)).toEqual([true]);
    expect(el.querySelector('.qm-figure-error')).toBeNull();
    expect(el.querySelector('.qm-figure-pending')).not.toBeNull();
  });

  test('a figure the back end refuses shows its message and its source', async () => {
    const el = await renderAtOnce('```svg\n<svg viewBox="0 0 10 10"><title>nothing</title></svg>\n```');
    expect(el.querySelector('.qm-figure-error')?.textContent).toBe('SVG has nothing to draw');
    expect(el.querySelector('.qm-code code')?.textContent).toContain('<title>nothing</title>');
  });
});

describe('openui-lang blocks', () => {
  test('KPI cards show their values and which way they moved', async () => {
    const el = await renderAtOnce(
      '```openui-lang\nroot = Stats([revenue, churn])\nrevenue = Stat("Revenue", "$48.2k", "+8.1%", "vs last month")\nchurn = Stat("Churn", "1.8%", "-0.3 pt", "vs last month")\n```',
    );
    const cards = [...el.querySelectorAll('.qm-stat')].map((card) => [
      card.querySelector('.qm-stat-label')?.textContent,
      card.querySelector('.qm-stat-value')?.textContent,
      card.querySelector('.qm-stat-change')?.getAttribute('data-trend'),
    ]);
    expect(cards).toEqual([
      ['Revenue', '$48.2k', 'up'],
      ['Churn', '1.8%', 'down'],
    ]);
  });

  test('a chart whose series carry totals gets one tile per series, the first chosen, and is drawn', async () => {
    // jsdom has no canvas drawing; that the chart asks its canvas for one shows it was drawn
    // once the chart library had arrived.
    const context = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const el = await renderAtOnce(
      '```openui-lang\nroot = Chart("bar", "Visits", ["Mon", "Tue"], [a, b])\na = Series("Web", [1, 2], "3")\nb = Series("App", [4, 5], "9")\n```',
    );
    const tiles = [...el.querySelectorAll('.qm-chart-tile')].map((t) => [t.textContent, t.getAttribute('aria-pressed')]);
    expect(tiles).toEqual([
      ['Web3', 'true'],
      ['App9', 'false'],
    ]);
    expect(context.mock.contexts).toEqual([el.querySelector('figure.qm-chart canvas')]);
    expect(context.mock.calls).toEqual([['2d']]);
    context.mockRestore();
  });

  test('a block that does not parse shows its source', async () => {
    const source = 'root = Chart("bar", "T", ["a"], [missing])\n';
    const el = await renderAtOnce('```openui-lang\n' + source + '```');
    expect(el.querySelector('figure.qm-chart')).toBeNull();
    expect(el.querySelector('.qm-code code')?.textContent).toBe(source);
  });
});

describe('with a renderer switched off, its blocks show as code', () => {
  test.each([
    ['svg figures', { renderSvgFigures: false }, '```svg\n<svg viewBox="0 0 10 10"><rect/></svg>\n```', 'figure'],
    ['openui-lang blocks', { renderOpenuiBlocks: false }, '```openui-lang\nroot = Stats([Stat("a", "1")])\n```', '.qm-stats'],
  ])('%s', async (_name, settings, text, drawnSelector) => {
    host(settings);
    const el = await renderAtOnce(text);
    expect(el.querySelector(drawnSelector)).toBeNull();
    expect(el.querySelector('.qm-code')).not.toBeNull();
    expect(prepared.calls).toEqual([]);
  });
});

describe('code blocks', () => {
  test('are highlighted in their language, with a copy button that copies the code', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const el = await renderAtOnce('```ts\nconst x: number = 1;\n```');
    expect(el.querySelector('code.language-ts .hljs-keyword')?.textContent).toBe('const');
    el.querySelector<HTMLButtonElement>('button.qm-copy')!.click();
    expect(writeText).toHaveBeenCalledWith('const x: number = 1;\n');
  });

  // Shown as written, "cat report\u202Etxt.exe # \u2066safe\u2069" reads "cat reportsafe # exe.txt".
  const tricky = 'cat report\u202Etxt.exe # \u2066safe\u2069';
  const marked = 'cat report[U+202E]txt.exe # [U+2066]safe[U+2069]';
  test.each([
    ['a highlighted block', '```sh\n' + tricky + '\n```', 'pre > code'],
    ['a plain block', '```\n' + tricky + '\n```', 'pre > code'],
    ['an indented block', '    ' + tricky, 'pre > code'],
    ['inline code', 'run `' + tricky + '` now', 'p > code'],
  ])('%s shows its direction controls as marks where they stand', async (_name, text, selector) => {
    const el = await renderAtOnce(text);
    expect(el.querySelector(selector)?.textContent?.trimEnd()).toBe(marked);
    expect(el.textContent).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
  });

  test('copy takes a block with direction controls as it shows it', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const el = await renderAtOnce('```bash\n' + tricky + '\n```');
    el.querySelector<HTMLButtonElement>('button.qm-copy')!.click();
    expect(writeText).toHaveBeenCalledWith(marked + '\n');
  });
});

describe('a change of theme', () => {
  test('draws the diagrams of rendered messages again in the new theme', async () => {
    const { themeChanged } = await import('./stream');
    const source = 'graph TD\n  P --> Q\n';
    const el = document.createElement('div');
    const renderer = createMessageRenderer(el);
    renderer.finish('Text\n\n```mermaid\n' + source + '```\n\nMore text');
    await renderer.settled();
    const text = el.children[0];
    host({}, 'dark');
    themeChanged();
    await renderer.settled();
    const themes = drawn.sources.flatMap((s, i) => (s === source ? [(drawn.configs[i] as { theme: string }).theme] : []));
    expect(themes).toEqual(['default', 'dark']);
    expect(el.querySelector('figure.qm-diagram img')).not.toBeNull();
    // Blocks without anything drawn in the theme's colours are left as they were.
    expect(el.children[0]).toBe(text);
  });
});
