import { afterEach, describe, expect, test, vi } from 'vitest';
import { dataOf, gif, jpeg, nestingSvgs, png, textBytes, vp8l, webpExtended } from '../lib/testPictures';
import { setRenderHost, type FitPicture } from './host';
import { fittedSide, pictureSource } from './pictures';
import { createMessageRenderer } from './stream';
import { renderAtOnce } from './testing';

const big = { width: 10000, height: 10000 };
const one = { width: 1, height: 1 };
const small = png(64, 48);

afterEach(() => {
  document.body.replaceChildren();
  setRenderHost({ settings: () => ({ renderSvgFigures: true, renderOpenuiBlocks: true }), openExternal: () => {}, theme: () => 'light' });
});

function hostWith(fitPicture: FitPicture) {
  setRenderHost({ settings: () => ({ renderSvgFigures: true, renderOpenuiBlocks: true }), openExternal: () => {}, theme: () => 'light', fitPicture });
}

/** What became of each picture of a rendered answer: the address it is drawn from, or the note shown instead. */
const outcome = (el: HTMLElement) =>
  [...el.querySelectorAll('img, .qm-picture-refused')].map((n) =>
    n.tagName === 'IMG' ? { src: n.getAttribute('src') } : { note: n.textContent, href: n.getAttribute('href') });

const nested = nestingSvgs(dataOf('image/png', png(10000, 10000)))[0][1];

describe('a picture whose bytes the answer holds', () => {
  test.each([
    ['a 10,000 by 10,000 PNG', `![b](${dataOf('image/png', png(10000, 10000))})`, { note: 'b (10,000 × 10,000 pixels, too large to show)', href: null }],
    ['a 20,000 by 20,000 PNG', `![map](${dataOf('image/png', png(20000, 20000))})`, { note: 'map (20,000 × 20,000 pixels, too large to show)', href: null }],
    ['a GIF whose 1 by 1 screen hides a 10,000 by 10,000 first frame', `![g](${dataOf('image/gif', gif(1, 1, [big]))})`,
      { note: 'g (10,000 × 10,000 pixels, too large to show)', href: null }],
    ['an animated PNG with a 10,000 by 10,000 frame', `<img alt="a" src="${dataOf('image/png', png(1, 1, [one, big]))}">`,
      { note: 'a (10,000 × 10,000 pixels, too large to show)', href: null }],
    ['a JPEG holding a second frame of 10,000 by 10,000', `![j](${dataOf('image/jpeg', jpeg([one, big]))})`,
      { note: 'j (10,000 × 10,000 pixels, too large to show)', href: null }],
    ['a WebP whose small canvas holds a huge bitstream', `![w](${dataOf('image/webp', webpExtended(1, 1, [vp8l(10000, 10000)]))})`,
      { note: 'w (10,000 × 10,000 pixels, too large to show)', href: null }],
    ['one pixel past the budget', `![p](${dataOf('image/png', png(4097, 4096))})`, { note: 'p (4,097 × 4,096 pixels, too large to show)', href: null }],
    ['a 16 by 16 SVG holding the huge PNG, in a raw img', `<img alt="s" src="${dataOf('image/svg+xml', textBytes(nested))}">`,
      { note: 's (not shown: its size cannot be read)', href: null }],
    ['an SVG written as text', `<img src="data:image/svg+xml;utf8,${encodeURIComponent(nested)}">`,
      { note: 'Picture (not shown: its size cannot be read)', href: null }],
    ['a PNG cut short', '![c](data:image/png;base64,iVBORw0KGgo=)', { note: 'c (not shown: its size cannot be read)', href: null }],
    ['a 4,096 by 4,096 PNG', `![photo](${dataOf('image/png', png(4096, 4096))})`, { src: dataOf('image/png', png(4096, 4096)) }],
    ['a small PNG in a raw img', `<img alt="x" src="${dataOf('image/png', small)}">`, { src: dataOf('image/png', small) }],
    // The decoder is the one for the bytes whose sizes were read, whatever type the address names.
    ["PNG bytes named an SVG", `<img src="${dataOf("image/svg+xml", small)}">`, { src: dataOf('image/png', small) }],
  ])('%s', async (_name, text, expected) => {
    const fit = vi.fn<FitPicture>();
    hostWith(fit);
    const el = await renderAtOnce(text);
    expect(outcome(el)).toEqual([expected]);
    expect(fit).not.toHaveBeenCalled();
  });
});

describe('a picture at a remote address', () => {
  test('is never loaded by the page: the program fetches it, fitted to its drawn width', async () => {
    const answers: Array<(a: Awaited<ReturnType<FitPicture>>) => void> = [];
    const fit = vi.fn<FitPicture>(() => new Promise((ok) => answers.push(ok)));
    hostWith(fit);
    const el = document.createElement('div');
    document.body.append(el);
    const renderer = createMessageRenderer(el);
    renderer.finish('![chart](https://pictures.example/c.png) and <img src="http://pictures.example/d.png">');
    while (fit.mock.calls.length < 2) await new Promise((r) => setTimeout(r, 10));
    expect([...el.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([null, null]);
    expect(fit.mock.calls.map(([a]) => a.url)).toEqual(['https://pictures.example/c.png', 'http://pictures.example/d.png']);
    expect(fit.mock.calls[0][0].side).toBe(fittedSide(el.querySelector('.qm-block')!.clientWidth, window.devicePixelRatio));
    for (const answer of answers) answer({ status: 'shown', picture: dataOf('image/png', small), width: 64, height: 48 });
    await renderer.settled();
    expect(outcome(el)).toEqual([{ src: dataOf('image/png', small) }, { src: dataOf('image/png', small) }]);
  });

  test.each([
    ['over the budget', async () => ({ status: 'too_large' as const, width: 20000, height: 20000 }),
      'c (20,000 × 20,000 pixels, too large to show)'],
    // The program's answer is read like any picture before it is drawn.
    ['answered with a picture over the budget', async () => ({ status: 'shown' as const, picture: dataOf('image/png', png(10000, 10000)), width: 10, height: 10 }),
      'c (10 × 10 pixels, too large to show)'],
    ['refused by the program', async () => ({ status: 'refused' as const, reason: 'Blocked connection to a private network address (10.0.0.2) for https://pictures.example/c.png' }),
      'c (not shown: Blocked connection to a private network address (10.0.0.2) for https://pictures.example/c.png)'],
    ['failed to be asked', () => Promise.reject('no answer'), 'c (not shown: no answer)'],
  ])('%s shows as a link with its size', async (name, fit, note) => {
    hostWith(fit);
    // Fitted pictures are kept by address: each case has its own.
    const url = `https://pictures.example/${encodeURIComponent(name)}.png`;
    const el = await renderAtOnce(`![c](${url})`);
    expect(outcome(el)).toEqual([{ note, href: url }]);
  });

  test('of the page, the shell or no web at all is neither fetched nor loaded', async () => {
    const fit = vi.fn<FitPicture>();
    hostWith(fit);
    const el = await renderAtOnce(`<img src="/ipc/list"><img src="${location.origin}/x.png"><img src="asset://localhost/x.png"><img src="http://asset.localhost/C:/x.png"><img src="http://ipc.localhost/list"><img src="blob:${location.origin}/1">`);
    expect(outcome(el)).toEqual(Array(6).fill({ src: null }));
    expect(fit).not.toHaveBeenCalled();
  });

  test('the side asked for is the drawn width in device pixels, in steps, within the budget', () => {
    expect([fittedSide(700, 1), fittedSide(700, 2), fittedSide(0, 1), fittedSide(5000, 3)]).toEqual([768, 1536, 256, 4096]);
  });
});

describe('a generated picture', () => {
  test.each([
    ['whole and within the budget, drawn from its bytes', dataOf('image/png', small), dataOf('image/png', small)],
    ['claiming 10,000 by 10,000, not drawn', dataOf('image/png', png(10000, 10000)), null],
    ['an SVG, not drawn', dataOf('image/svg+xml', textBytes(nested)), null],
    ['remote, drawn from the program\'s fitting', 'https://pictures.example/generated.png', dataOf('image/png', small)],
    ['of the shell, neither fetched nor drawn', 'http://asset.localhost/x.png', null],
  ])('%s', async (_name, url, expected) => {
    const fit = vi.fn<FitPicture>(async () => ({ status: 'shown', picture: dataOf('image/png', small), width: 64, height: 48 }));
    hostWith(fit);
    expect(await pictureSource(url, 1536)).toBe(expected);
    expect(fit.mock.calls.map(([a]) => a)).toEqual(url.startsWith('https:') ? [{ url, side: 1536 }] : []);
  });
});
