// Pictures that are small files and many pixels, for the browser tests and the benchmark of
// avatars: a page that drew them as stored would decode each at its full size.
import { deflateSync } from 'node:zlib';
import { pngChunk as chunk } from './fixtures.mjs';

/**
 * A PNG of `side` by `side` pixels all of colour [r, g, b]: one bit a pixel into a one-colour
 * palette, so 4096 by 4096 (64 MB decoded) is a file of a few kilobytes, and each colour gives
 * other bytes.
 */
export function onePalettePng(side, [r, g, b]) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([1, 3, 0, 0, 0], 8);
  const rows = Buffer.alloc(side * (1 + Math.ceil(side / 8)));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('PLTE', Buffer.from([r, g, b])), chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

/** The colour of the `n`th of many pictures: each one its own. */
export const nthColour = (n) => [40 + ((n * 37) % 200), 200 - ((n * 53) % 160), 60 + ((n * 29) % 180)];

const le16 = (n) => [n & 255, (n >> 8) & 255];

/** A GIF whose logical screen says 1 by 1 and whose first frame is `side` by `side`. */
export const gifBehindSmallScreen = (side) => Buffer.from([...Buffer.from('GIF89a'), ...le16(1), ...le16(1), 0x80, 0, 0,
  0, 0, 0, 255, 255, 255, 0x2c, 0, 0, 0, 0, ...le16(side), ...le16(side), 0, 2, 2, 0x4c, 0x01, 0, 0x3b]);

export const dataAddress = (bytes) => 'data:image/png;base64,' + bytes.toString('base64');

/**
 * An SVG of 16 by 16 whose one element is `picture` (a PNG's bytes) as a data address: its
 * decoder decodes the picture inside at the picture's own size, whatever the SVG's is.
 */
export const svgHolding = (picture) => Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">' +
  `<image href="data:image/png;base64,${picture.toString('base64')}" width="16" height="16"/></svg>`);
