import { describe, expect, test } from 'vitest';
import { pictureSizes } from './pictureSizes';
import { animation, gif, jpeg, png, vp8, vp8l, webp, webpExtended, webpFrame } from './testPictures';

const sizes = (bytes: number[]) => pictureSizes(new Uint8Array(bytes));
const big = { width: 10000, height: 10000 };
const one = { width: 1, height: 1 };

// Every picture here claims one size where a header-only reader looks and carries another where a
// decoder goes on reading; the reader must give both.
const lies: [string, number[], { width: number; height: number }[]][] = [
  ['a GIF whose 1 by 1 screen hides a first frame of 10,000 by 10,000', gif(1, 1, [big]), [one, big]],
  ['a GIF whose second frame is placed far outside its screen', gif(64, 64, [{ width: 64, height: 64 }, { width: 10, height: 10, x: 9990, y: 9990 }]),
    [{ width: 64, height: 64 }, { width: 64, height: 64 }, big]],
  ['an animated PNG of 1 by 1 with a frame of 10,000 by 10,000', png(1, 1, [one, big]), [one, one, big]],
  ['an animated PNG whose frame is placed far out', png(16, 16, [{ width: 16, height: 16, x: 9984, y: 9984 }]),
    [{ width: 16, height: 16 }, big]],
  ['a JPEG whose second frame header is 10,000 by 10,000', jpeg([one, big]), [one, big]],
  ['an extended WebP whose 1 by 1 canvas holds a lossy bitstream of 10,000 by 10,000', webpExtended(1, 1, [vp8(10000, 10000)]), [one, big]],
  ['an extended WebP whose 1 by 1 canvas holds a lossless bitstream of 10,000 by 10,000', webpExtended(1, 1, [vp8l(10000, 10000)]), [one, big]],
  ['an animated WebP with a frame of 10,000 by 10,000 in a 1 by 1 canvas',
    webpExtended(1, 1, [animation(), webpFrame(one, vp8(1, 1)), webpFrame(big, vp8l(10000, 10000))]), [one, one, one, big, big]],
  ['an animated WebP with a small frame placed far out',
    webpExtended(8, 8, [animation(), webpFrame({ width: 8, height: 8, x: 9992, y: 9992 }, vp8(8, 8))]),
    [{ width: 8, height: 8 }, big, { width: 8, height: 8 }]],
];

// Whole, honest files: their one size (or a size per frame) and nothing else.
const honest: [string, number[], { width: number; height: number }[]][] = [
  ['a PNG', png(640, 480), [{ width: 640, height: 480 }]],
  ['a GIF', gif(640, 480), [{ width: 640, height: 480 }, { width: 640, height: 480 }]],
  ['a JPEG', jpeg([{ width: 640, height: 480 }]), [{ width: 640, height: 480 }]],
  ['a lossy WebP', webp(vp8(640, 480)), [{ width: 640, height: 480 }]],
  ['a lossless WebP', webp(vp8l(640, 480)), [{ width: 640, height: 480 }]],
  ['an extended WebP', webpExtended(640, 480, [vp8(640, 480)]), [{ width: 640, height: 480 }, { width: 640, height: 480 }]],
];

describe('every size a picture carries', () => {
  test.each([...lies, ...honest])('%s', (_what, bytes, expected) => {
    expect(sizes(bytes)).toEqual(expected);
  });

  // A decoder shows what a cut file holds so far; the reader cannot know what was cut off, so a
  // file cut anywhere before its end reads as no picture.
  test.each([...lies, ...honest])('%s, cut anywhere before its end, is no picture', (_what, bytes) => {
    const read = Array.from({ length: bytes.length }, (_, n) => sizes(bytes.slice(0, n)));
    expect(read.map((r, n) => (r === null ? null : n)).filter((n) => n !== null)).toEqual([]);
  });

  const withAt = (bytes: number[], at: number, ...put: number[]) => [...bytes.slice(0, at), ...put, ...bytes.slice(at + put.length)];
  test.each([
    ['no picture', [...'<svg xmlns="http://www.w3.org/2000/svg"/>'].map((c) => c.charCodeAt(0))],
    ['a bitmap file', [0x42, 0x4d, ...new Array(60).fill(0)]],
    ['a JPEG whose scan starts before any frame header', [0xff, 0xd8, 0xff, 0xda, 0, 2, 0, 0, 0, 0, 0xff, 0xd9]],
    ['a JPEG whose segments lose their markers', [0xff, 0xd8, 0x12, 0x34, 0, 2, 0, 0, 0, 0]],
    ['a JPEG with no frame at all', [0xff, 0xd8, 0xff, 0xd9]],
    ['a JPEG segment shorter than its own length field', withAt(jpeg([one]), 4, 0, 1)],
    ['a PNG whose first chunk is not its header', withAt(png(8, 8), 12, ...[...'tEXt'].map((c) => c.charCodeAt(0)))],
    ['a PNG with a second header', [...png(8, 8).slice(0, 33), ...png(10000, 10000).slice(8)]],
    ['a GIF with a block of no known kind', withAt(gif(8, 8), 13 + 6, 0x99)],
    ['a GIF of another version', withAt(gif(8, 8), 3, 0x38, 0x38)],
    ['a WebP whose first chunk holds no picture', [...'RIFF'].map((c) => c.charCodeAt(0)).concat([12, 0, 0, 0], [...'WEBPEXIF'].map((c) => c.charCodeAt(0)), [0, 0, 0, 0])],
    ['a lossy WebP that is no key frame', withAt(webp(vp8(8, 8)), 20, 0x51)],
    ['a lossless WebP without its signature', withAt(webp(vp8l(8, 8)), 20, 0x2e)],
    ['a WebP whose chunk runs past its container', withAt(webp(vp8(8, 8)), 16, 200)],
  ])('%s is no picture', (_what, bytes) => {
    expect(sizes(bytes)).toBeNull();
  });

  test('what follows the end of a picture is not read', () => {
    expect(sizes([...png(8, 8), ...png(10000, 10000)])).toEqual([{ width: 8, height: 8 }]);
    expect(sizes([...jpeg([one]), ...jpeg([big])])).toEqual([one]);
    expect(sizes([...gif(8, 8), ...gif(10000, 10000)])).toEqual([{ width: 8, height: 8 }, { width: 8, height: 8 }]);
  });
});
