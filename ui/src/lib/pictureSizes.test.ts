import { describe, expect, test } from 'vitest';
import { pictureSizes } from './pictureSizes';
import { animation, avif, exifThumbnail, gif, ico, jpeg, jpegSegment, mpfSegment, nestingSvgs, png, textBytes, vp8, vp8l, webp,
  webpExtended, webpFrame } from './testPictures';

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

  test('what follows the end of a PNG or GIF is not read', () => {
    expect(sizes([...png(8, 8), ...png(10000, 10000)])).toEqual([{ width: 8, height: 8 }]);
    expect(sizes([...gif(8, 8), ...gif(10000, 10000)])).toEqual([{ width: 8, height: 8 }, { width: 8, height: 8 }]);
  });
});

// A JPEG's decoder decodes more than the picture it names: a gain map (Ultra HDR, ISO 21496-1)
// is a second JPEG stream, after the end marker, that the file's multi-picture table or XMP
// directory points the decoder at, and decodes at its own size. Every stream a JPEG's bytes hold
// is read, wherever it starts.
const small = { width: 64, height: 64 };
describe('the pictures inside a JPEG', () => {
  test.each<[string, number[], { width: number; height: number }[]]>([
    ['a gain map of 10,000 by 10,000 behind a 1 by 1 picture', [...jpeg([one], [mpfSegment(100, 50)]), ...jpeg([big])], [one, big]],
    ['a gain map after padding', [...jpeg([small], [mpfSegment(200, 100)]), 0, 0, 0, 0, ...jpeg([big])], [small, big]],
    ['a gain map with no table pointing at it', [...jpeg([small]), ...jpeg([big])], [small, big]],
    ['a gain map cut short after its frame header: its decoder has sized it', [...jpeg([small]), ...jpeg([big]).slice(0, 33)], [small, big]],
    ['a thumbnail of 10,000 by 10,000 in its EXIF segment', jpeg([small], [exifThumbnail(jpeg([big]))]), [small, big]],
    ['a stream in a comment, where a table may point', jpeg([small], [jpegSegment(0xfe, jpeg([big]))]), [small, big]],
    ['a stream inside a stream inside a comment', jpeg([small], [jpegSegment(0xfe, jpeg([one], [jpegSegment(0xfe, jpeg([big]))]))]),
      [small, one, big]],
    ['an honest Ultra HDR photograph: its gain map a quarter of its size',
      [...jpeg([{ width: 640, height: 480 }], [mpfSegment(300, 60)]), ...jpeg([{ width: 160, height: 120 }])],
      [{ width: 640, height: 480 }, { width: 160, height: 120 }]],
    ['bytes after the end that hold no stream', [...jpeg([small]), ...new Array(40).fill(0x5a), 0xff, 0xd8, 0x00], [small]],
  ])('%s', (_what, bytes, expected) => {
    expect(sizes(bytes)).toEqual(expected);
  });

  test('a file of many streams is read once through', () => {
    // 200 starts of an image, each of whose comments holds the next start, all lead into one long
    // run of coded data: each place is read once, not once for each start that reaches it.
    const starts = Array.from({ length: 200 }, () => [0xff, 0xd8, 0xff, 0xfe, 0, 4]).flat();
    const bytes = new Uint8Array([...jpeg([small]), ...starts, 0, 0, ...jpeg([one]).slice(2, -2),
      ...new Array(100_000).fill(0x11), 0xff, 0xd9]);
    let reads = 0;
    const counted = new Proxy(bytes, {
      get: (t, k) => {
        if (typeof k === 'string' && /^\d+$/.test(k)) reads += 1;
        return Reflect.get(t, k);
      },
    });
    expect(pictureSizes(counted)).toEqual([small, one]);
    expect(reads).toBeLessThan(3 * bytes.length);
  });
});

// Only the four formats whose every size is read are pictures. An SVG can hold or name other
// pictures in many ways, an icon file holds PNG or bitmap pictures, an AVIF or HEIC file a tree
// of boxes: none of them is read, so none is drawn.
const hugePng = 'data:image/png;base64,' + btoa(String.fromCharCode(...png(10000, 10000)));
describe('every other format is no picture', () => {
  test.each<[string, number[]]>([
    ...nestingSvgs(hugePng).map(([how, text]): [string, number[]] => [`an SVG holding a picture by ${how}`, textBytes(text)]),
    ['an SVG after a byte-order mark and an XML declaration', [0xef, 0xbb, 0xbf, ...textBytes('<?xml version="1.0"?>' + nestingSvgs(hugePng)[0][1])]],
    ['an icon file holding a PNG of 10,000 by 10,000', ico(0, 0, png(10000, 10000))],
    ['an icon file holding a PNG of 16 by 16', ico(16, 16, png(16, 16))],
    ['an AVIF file', avif(10000, 10000)],
    ['a HEIC file', [0, 0, 0, 24, ...textBytes('ftypheic'), 0, 0, 0, 0, ...textBytes('mif1heic')]],
    ['a TIFF file', [0x49, 0x49, 42, 0, 8, 0, 0, 0, 0, 0]],
    ['a JPEG XL file', [0xff, 0x0a, 0xfa, 0x7f, 0x01]],
    ['a JPEG XL container', [0, 0, 0, 12, ...textBytes('JXL '), 0x0d, 0x0a, 0x87, 0x0a]],
  ])('%s', (_what, bytes) => {
    expect(sizes(bytes)).toBeNull();
  });
});
