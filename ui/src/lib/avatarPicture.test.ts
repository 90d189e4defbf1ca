import { describe, expect, test } from 'vitest';
import { pictureSize, shownPicture } from './avatarPicture';

const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n: number) => [(n >> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >> 8) & 255];
const le24 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255];
const ascii = (t: string) => [...t].map((c) => c.charCodeAt(0));
const riff = (chunk: string, body: number[]) => [...ascii('RIFF'), 0, 0, 0, 0, ...ascii('WEBP'), ...ascii(chunk), 0, 0, 0, 0, ...body];

// Headers only, as a file that claims a size starts: nothing after them is read.
const png = (w: number, h: number) => [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, ...ascii('IHDR'), ...be32(w), ...be32(h), 1, 0, 0, 0, 0];
const gif = (w: number, h: number) => [...ascii('GIF89a'), ...le16(w), ...le16(h), 0, 0, 0];
// A JPEG with an application segment (skipped by its length), fill bytes, then a progressive frame header.
const jpeg = (w: number, h: number) => [0xff, 0xd8, 0xff, 0xe0, ...be16(6), 1, 2, 3, 4, 0xff, 0xff, 0xc2, ...be16(11), 8, ...be16(h), ...be16(w), 1, 1, 0x11, 0];
const vp8 = (w: number, h: number) => riff('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(w), ...le16(h)]);
const vp8l = (w: number, h: number) => {
  const bits = (w - 1) | ((h - 1) << 14);
  return riff('VP8L', [0x2f, bits & 255, (bits >>> 8) & 255, (bits >>> 16) & 255, (bits >>> 24) & 255, 0, 0, 0, 0, 0]);
};
const vp8x = (w: number, h: number) => riff('VP8X', [0, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)]);

describe('the size a picture claims', () => {
  test.each([
    // kind, header, a length that ends before the size
    ['PNG', png, 22],
    ['GIF', gif, 8],
    ['JPEG', jpeg, 18],
    ['lossy WebP', vp8, 28],
    ['lossless WebP', vp8l, 24],
    ['extended WebP', vp8x, 28],
  ])('%s', (_kind, make, cut) => {
    expect(pictureSize(new Uint8Array(make(10000, 10000)))).toEqual({ width: 10000, height: 10000 });
    expect(pictureSize(new Uint8Array(make(640, 480)))).toEqual({ width: 640, height: 480 });
    // Cut before its size, it claims none.
    expect(pictureSize(new Uint8Array(make(640, 480).slice(0, cut)))).toBeNull();
  });

  test.each([
    ['no picture', ascii('<svg xmlns="http://www.w3.org/2000/svg"/>')],
    ['a JPEG whose scan starts before any frame header', [0xff, 0xd8, 0xff, 0xda, 0, 2, 0, 0, 0, 0]],
    ['a JPEG whose segments lose their markers', [0xff, 0xd8, 0x12, 0x34, 0, 2, 0, 0, 0, 0]],
  ])('%s', (_what, bytes) => {
    expect(pictureSize(new Uint8Array(bytes))).toBeNull();
  });
});

const data = (type: string, bytes: number[]) => `data:image/${type};base64,` + btoa(String.fromCharCode(...bytes));

describe('the picture an avatar is drawn from', () => {
  test.each([
    ['a kept picture', 'image', PNG, PNG],
    ['a kept picture of a row whose avatar is its letters', 'text', PNG, null],
    ['an https address a stored row names', 'text', 'https://example.com/a.png', 'https://example.com/a.png'],
    ['a plain address', 'image', 'http://127.0.0.1/a.png', null],
    ['a vector image', 'image', 'data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=', null],
    ['a script address', 'image', 'javascript:alert(1)', null],
    ['a data address with more after it', 'image', PNG + '"><img src=x>', null],
    ['an oversized text', 'image', 'data:image/png;base64,' + 'A'.repeat(300_000), null],
    ['nothing', 'image', null, null],
    ['a PNG of 4096 by 4096', 'image', data('png', png(4096, 4096)), data('png', png(4096, 4096))],
    ['a PNG of 10,000 by 10,000', 'image', data('png', png(10000, 10000)), null],
    ['a JPEG of 10,000 by 10,000', 'image', data('jpeg', jpeg(10000, 10000)), null],
    ['a WebP of 10,000 by 10,000', 'image', data('webp', vp8x(10000, 10000)), null],
    ['a PNG that claims no pixels', 'image', data('png', png(0, 0)), null],
    ['a data address whose bytes are no picture', 'image', 'data:image/png;base64,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', null],
  ])('%s', (_what, type, url, shown) => {
    expect(shownPicture(type, url)).toBe(shown);
  });
});
