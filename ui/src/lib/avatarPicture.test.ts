import { describe, expect, test } from 'vitest';
import { shownPicture } from './avatarPicture';
import { avif, dataOf, exifThumbnail, gif, ico, jpeg, nestingSvgs, png, textBytes, vp8, vp8l, webp, webpExtended } from './testPictures';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const small = { width: 48, height: 48 };
const big = { width: 10000, height: 10000 };
const data = (type: string, bytes: number[]) => `data:image/${type};base64,` + btoa(String.fromCharCode(...bytes));

describe('the picture an avatar is drawn from', () => {
  test.each([
    ['a kept picture', 'image', PNG, PNG],
    ['a kept picture of a row whose avatar is its letters', 'text', PNG, null],
    // The type decides: a row whose avatar is its letters shows them, whatever it still holds.
    ['an https address a row whose avatar is its letters still holds', 'text', 'https://example.com/a.png', null],
    ['a kept picture of a row with no type', null, PNG, null],
    // The page may not read an https picture's bytes, so what it holds cannot be known.
    ['an https address of a picture', 'image', 'https://example.com/a.png', null],
    ['a plain address', 'image', 'http://127.0.0.1/a.png', null],
    ['a vector image', 'image', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', null],
    ['a script address', 'image', 'javascript:alert(1)', null],
    ['a data address with more after it', 'image', PNG + '"><img src=x>', null],
    ['an oversized text', 'image', 'data:image/png;base64,' + 'A'.repeat(300_000), null],
    ['nothing', 'image', null, null],
    ['a PNG of 4096 by 4096', 'image', data('png', png(4096, 4096)), data('png', png(4096, 4096))],
    ['a PNG of 10,000 by 10,000', 'image', data('png', png(10000, 10000)), null],
    ['a JPEG of 10,000 by 10,000', 'image', data('jpeg', jpeg([big])), null],
    ['a WebP of 10,000 by 10,000', 'image', data('webp', webpExtended(10000, 10000, [vp8(10000, 10000)])), null],
    ['a PNG that claims no pixels', 'image', data('png', png(0, 0)), null],
    // A small size where a header is read, and a huge one where the decoder reads on.
    ['a GIF whose 1 by 1 screen hides a frame of 10,000 by 10,000', 'image', data('png', gif(1, 1, [big])), null],
    ['an animated PNG of 1 by 1 with a frame of 10,000 by 10,000', 'image', data('png', png(1, 1, [big])), null],
    ['a JPEG whose second frame header is 10,000 by 10,000', 'image', data('jpeg', jpeg([small, big])), null],
    ['a WebP whose 1 by 1 canvas holds a lossy frame of 10,000 by 10,000', 'image', data('webp', webpExtended(1, 1, [vp8(10000, 10000)])), null],
    ['a WebP whose 1 by 1 canvas holds a lossless frame of 10,000 by 10,000', 'image', data('webp', webpExtended(1, 1, [vp8l(10000, 10000)])), null],
    ['a small GIF', 'image', data('png', gif(48, 48)), data('png', gif(48, 48))],
    ['a small lossless WebP', 'image', data('webp', webp(vp8l(48, 48))), data('webp', webp(vp8l(48, 48)))],
    ['a PNG cut short', 'image', data('png', png(48, 48).slice(0, -12)), null],
    ['a data address whose bytes are no picture', 'image', 'data:image/png;base64,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', null],
    ['a JPEG whose gain map is 10,000 by 10,000', 'image', data('jpeg', [...jpeg([small]), ...jpeg([big])]), null],
    ['a JPEG whose EXIF thumbnail is 10,000 by 10,000', 'image', data('jpeg', jpeg([small], [exifThumbnail(jpeg([big]))])), null],
    ['a JPEG with a small thumbnail', 'image', data('jpeg', jpeg([small], [exifThumbnail(jpeg([{ width: 16, height: 12 }]))])),
      data('jpeg', jpeg([small], [exifThumbnail(jpeg([{ width: 16, height: 12 }]))]))],
    ['an icon file labelled a PNG', 'image', data('png', ico(16, 16, png(16, 16))), null],
    ['an AVIF file labelled a PNG', 'image', data('png', avif(16, 16)), null],
  ])('%s', (_what, type, url, shown) => {
    expect(shownPicture(type, url)).toBe(shown);
  });
});

// The picture: an SVG of 16 by 16 holding a PNG of 10,000 by 10,000 (400 MB decoded),
// and every other way an SVG holds or names a picture. None is drawn, in any form a row holds it.
const huge = dataOf('image/png', png(10000, 10000));
describe('an SVG holding a picture shows the letters', () => {
  test.each(nestingSvgs(huge).flatMap(([how, svg]): [string, string][] => [
    [`${how}, at an https address`, 'https://pictures.test/nested.svg'],
    [`${how}, in base64`, dataOf('image/svg+xml', textBytes(svg))],
    [`${how}, as text`, 'data:image/svg+xml;utf8,' + encodeURIComponent(svg)],
    [`${how}, labelled a PNG`, dataOf('image/png', textBytes(svg))],
  ]))('%s', (_what, url) => {
    expect(shownPicture('image', url)).toBeNull();
    expect(shownPicture('text', url)).toBeNull();
  });
});
