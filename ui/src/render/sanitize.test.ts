import { afterEach, describe, expect, test, vi } from 'vitest';
import { setRenderHost } from './host';
import { FORMULA_MARK } from './sanitize';
import { createMessageRenderer } from './stream';
import { renderAtOnce } from './testing';

const URL_ATTRIBUTES = ['href', 'src', 'xlink:href', 'action', 'formaction', 'background', 'poster'];

/** Everything in a rendered message that could run code, navigate or restyle the page. */
function hazards(el: HTMLElement): string[] {
  const found: string[] = [];
  for (const node of el.querySelectorAll('*')) {
    const tag = node.tagName.toLowerCase();
    if (['script', 'iframe', 'object', 'embed', 'style', 'form', 'input', 'link', 'meta', 'base', 'foreignobject'].includes(tag)) {
      found.push(`<${tag}>`);
    }
    for (const attr of node.attributes) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on')) found.push(`${tag}[${name}]`);
      if (URL_ATTRIBUTES.includes(name) && /^\s*(javascript|vbscript|data:text)/i.test(attr.value)) {
        found.push(`${tag}[${name}=${attr.value}]`);
      }
      if (name === 'style' && !node.closest(`[data-formula="${FORMULA_MARK}"]`)) {
        const cellAlign = (tag === 'td' || tag === 'th') && /^text-align:(left|right|center)$/.test(attr.value);
        if (!cellAlign) found.push(`${tag}[style=${attr.value}]`);
      }
    }
  }
  return found;
}

describe('what an answer cannot bring into the page', () => {
  test.each([
    ['a script element', 'Hi <script>alert(1)</script> there', 'Hi'],
    ['a script block', '<script>\nalert(1)\n</script>\n\nafter', 'after'],
    ['an event attribute', '<img src="x.png" onerror="alert(1)">', ''],
    ['an event attribute in a table cell', '| a |\n|---|\n| <b onmouseover="alert(1)">x</b> |', 'x'],
    ['a Markdown javascript: link', '[click](javascript:alert(1))', 'click'],
    ['an HTML javascript: link', '<a href="javascript:alert(1)">click</a>', 'click'],
    ['a javascript: link in mixed case with blanks', '<a href=" JaVaScRiPt:alert(1)">click</a>', 'click'],
    ['a javascript: link written with entities', '<a href="&#106;avascript:alert(1)">click</a>', 'click'],
    ['a data: HTML link', '<a href="data:text/html,<script>alert(1)</script>">click</a>', 'click'],
    ['script inside inline SVG', '<svg><script>alert(1)</script><circle r="4"/></svg>', ''],
    ['an SVG load handler', '<svg onload="alert(1)"></svg>', ''],
    ['a frame', '<iframe src="https://example.com"></iframe>text', 'text'],
    ['a style sheet', '<style>body { display: none }</style>text', 'text'],
    ['an inline style that covers the page', '<div style="position:fixed;inset:0">cover</div>', 'cover'],
    ['an inline style claiming to be a formula', '<span class="katex" data-formula="1" style="position:fixed">x</span>', 'x'],
    ['a form', '<form action="https://example.com"><input name="q"><button formaction="javascript:alert(1)">go</button></form>', 'go'],
    ['a toggle handler', '<details open ontoggle="alert(1)"><summary>s</summary>body</details>', 'body'],
    ['a formula link', '$\\href{javascript:alert(1)}{x}$', ''],
  ])('%s', async (_name, text, kept) => {
    const el = await renderAtOnce(text);
    expect(hazards(el)).toEqual([]);
    expect(el.textContent).toContain(kept);
  });

  test('the hazard check itself sees what it looks for', () => {
    const el = document.createElement('div');
    el.innerHTML = '<a href="javascript:x">a</a><img onerror="x"><script></script><p style="color:red">p</p>';
    expect(hazards(el)).toEqual(['a[href=javascript:x]', 'img[onerror]', '<script>', 'p[style=color:red]']);
  });
});

describe('links', () => {
  afterEach(() => setRenderHost({ settings: () => ({ renderSvgFigures: true, renderOpenuiBlocks: true }), openExternal: () => {}, theme: () => 'light' }));

  test.each([
    ['a Markdown link', '[site](https://example.com/a?b=1)', 'https://example.com/a?b=1'],
    ['a bare address', 'see https://example.com/x for more', 'https://example.com/x'],
    ['a mail link', '<a href="mailto:a@example.com">mail</a>', 'mailto:a@example.com'],
    ['a relative link', '[local](/settings)', null],
    ['a fragment link', '<a href="#top">top</a>', null],
  ])('%s', async (_name, text, opened) => {
    const openExternal = vi.fn();
    setRenderHost({ settings: () => ({ renderSvgFigures: true, renderOpenuiBlocks: true }), openExternal, theme: () => 'light' });
    const el = document.createElement('div');
    document.body.append(el);
    createMessageRenderer(el).finish(text);
    const link = el.querySelector('a')!;
    if (opened !== null) {
      expect(link.getAttribute('target')).toBe('_blank');
      expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    } else {
      expect(link.hasAttribute('href')).toBe(false);
    }
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    link.dispatchEvent(click);
    // The page never follows a link itself.
    expect(click.defaultPrevented).toBe(true);
    expect(openExternal.mock.calls).toEqual(opened === null ? [] : [[opened]]);
  });

  test('remote images stay, loaded lazily without a referrer', async () => {
    const el = await renderAtOnce('![chart](https://example.com/c.png)');
    const img = el.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('https://example.com/c.png');
    expect(img.getAttribute('loading')).toBe('lazy');
    expect(img.getAttribute('referrerpolicy')).toBe('no-referrer');
  });
});
