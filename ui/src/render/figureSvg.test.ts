import { describe, expect, test } from 'vitest';
import { figureSvgText } from './figureSvg';

const asData = (svg: string) => 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg);
const wrap = (inner: string) => `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 50">${inner}</svg>`;

describe('a figure handed out as SVG text', () => {
  // What a hostile drawing tries, and what of the drawing must survive next to it.
  test.each([
    ['a script', '<script>alert(1)</script><rect width="5" height="5"/>', /<script/i, /<rect/],
    ['a handler', '<rect width="5" height="5" onload="alert(1)"/>', /onload/i, /<rect/],
    ['an outside image', '<image href="http://evil.test/x.png"/><circle r="2"/>', /evil\.test/, /<circle/],
    ['a link', '<a href="https://evil.test/"><text>go</text></a>', /evil\.test|<a\b/, />go</],
    ['an outside reference', '<use href="http://evil.test/s.svg#x"/><g id="k"/>', /evil\.test/, /id="k"/],
    ['an outside paint', '<rect fill="url(http://evil.test/#g)"/><rect fill="url(#g)"/>', /evil\.test/, /fill="url\(#g\)"/],
    ['an outside style', '<rect style="fill: url(http://evil.test/p)"/><rect style="fill: red"/>', /evil\.test/, /fill: red/],
    ['a style sheet that fetches',
      '<style>@import url(http://evil.test/a.css); .a { fill: url(http://evil.test/p) } .b { fill: red }</style>',
      /evil\.test|@import/, /\.b \{ fill: red \}/],
    ['a frame in a label', '<foreignObject><div>Start</div><iframe src="http://evil.test/"></iframe></foreignObject>',
      /iframe|evil\.test/, /Start/],
    ['a picture in a label', '<foreignObject><div>Ship<img src="http://evil.test/t.png"/></div></foreignObject>',
      /evil\.test/, /Ship/],
  ])('%s is taken out, the drawing kept', (_what, inner, gone, kept) => {
    const text = figureSvgText(asData(wrap(inner)))!;
    expect(text).not.toMatch(gone);
    expect(text).toMatch(kept);
    // A well-formed SVG file, HTML labels included.
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    expect(doc.querySelector('parsererror')).toBeNull();
    expect(doc.documentElement.localName).toBe('svg');
  });

  test('an image that is no SVG drawing gives none', () => {
    expect(figureSvgText('data:image/png;base64,iVBORw0KGgo=')).toBeNull();
    expect(figureSvgText('https://example.test/a.svg')).toBeNull();
  });
});
