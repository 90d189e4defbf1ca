// Small, whole picture files for the tests of the size reader, built structure by structure so
// that a test can put any size anywhere a format carries one. Their pixel data is a token: only
// the structure is read.

const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n: number) => [(n >> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >> 8) & 255];
const le24 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255];
const le32 = (n: number) => [n & 255, (n >>> 8) & 255, (n >>> 16) & 255, (n >>> 24) & 255];
const ascii = (t: string) => [...t].map((c) => c.charCodeAt(0));

export interface Frame {
  width: number;
  height: number;
  x?: number;
  y?: number;
}

const pngChunk = (type: string, data: number[]) => [...be32(data.length), ...ascii(type), ...data, 0, 0, 0, 0];

/** A PNG of `width` by `height`; with `frames`, an animated one with a control chunk for each. */
export function png(width: number, height: number, frames: Frame[] = []): number[] {
  const control = (f: Frame, n: number) =>
    pngChunk('fcTL', [...be32(n), ...be32(f.width), ...be32(f.height), ...be32(f.x ?? 0), ...be32(f.y ?? 0), 0, 1, 0, 10, 0, 0]);
  return [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a,
    ...pngChunk('IHDR', [...be32(width), ...be32(height), 8, 6, 0, 0, 0]),
    ...(frames.length ? pngChunk('acTL', [...be32(frames.length), ...be32(0)]) : []),
    ...frames.flatMap((f, n) => [...control(f, n), ...pngChunk(n ? 'fdAT' : 'IDAT', n ? [...be32(n), 1, 2, 3] : [1, 2, 3])]),
    ...(frames.length ? [] : pngChunk('IDAT', [1, 2, 3])),
    ...pngChunk('IEND', [])];
}

/** A GIF whose logical screen is `width` by `height`, with one image block for each frame (one of the screen's size by default). */
export function gif(width: number, height: number, frames: Frame[] = [{ width, height }]): number[] {
  return [...ascii('GIF89a'), ...le16(width), ...le16(height), 0x80, 0, 0, 0, 0, 0, 255, 255, 255,  // two colours
    ...ascii('!'), 0xff, 11, ...ascii('NETSCAPE2.0'), 3, 1, 0, 0, 0,  // an application extension
    ...frames.flatMap((f) => [0x21, 0xf9, 4, 0, 10, 0, 0, 0,  // the frame's control extension
      0x2c, ...le16(f.x ?? 0), ...le16(f.y ?? 0), ...le16(f.width), ...le16(f.height), 0, 2, 2, 0x4c, 0x01, 0]),
    0x3b];
}

/**
 * A baseline JPEG with one frame header and scan for each frame; its coded data holds a stuffed
 * 0xff and a restart marker. `segments` (see `jpegSegment`) follow its JFIF segment.
 */
export function jpeg(frames: Frame[], segments: number[][] = []): number[] {
  return [0xff, 0xd8, 0xff, 0xe0, ...be16(16), ...ascii('JFIF'), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, ...segments.flat(),
    ...frames.flatMap((f) => [0xff, 0xc0, ...be16(11), 8, ...be16(f.height), ...be16(f.width), 1, 1, 0x11, 0,
      0xff, 0xda, ...be16(8), 1, 1, 0, 0, 63, 0, 0x12, 0xff, 0x00, 0x34, 0xff, 0xd0, 0x56]),
    0xff, 0xd9];
}

const riffChunk = (tag: string, body: number[]) => [...ascii(tag), ...le32(body.length), ...body, ...(body.length & 1 ? [0] : [])];
const riff = (chunks: number[]) => [...ascii('RIFF'), ...le32(4 + chunks.length), ...ascii('WEBP'), ...chunks];

/** A lossy bitstream's chunk: a key frame of `width` by `height`. */
export const vp8 = (width: number, height: number) =>
  riffChunk('VP8 ', [0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a, ...le16(width), ...le16(height), 1, 2, 3]);

/** A lossless bitstream's chunk of `width` by `height`. */
export function vp8l(width: number, height: number): number[] {
  const bits = (width - 1) | ((height - 1) << 14);
  return riffChunk('VP8L', [0x2f, ...le32(bits), 1, 2]);
}

/** A plain WebP holding one bitstream chunk. */
export const webp = (bitstream: number[]) => riff(bitstream);

/** An extended WebP with a canvas of `width` by `height` and the chunks after it (bitstreams or `frame`s). */
export const webpExtended = (width: number, height: number, chunks: number[][]) =>
  riff([...riffChunk('VP8X', [0x12, 0, 0, 0, ...le24(width - 1), ...le24(height - 1)]), ...chunks.flat()]);

/** An animation frame of an extended WebP placed at (`x`, `y`), holding `bitstream`. */
export const webpFrame = (f: Frame, bitstream: number[]) =>
  riffChunk('ANMF', [...le24((f.x ?? 0) / 2), ...le24((f.y ?? 0) / 2), ...le24(f.width - 1), ...le24(f.height - 1),
    100, 0, 0, 0, ...bitstream]);

export const animation = () => riffChunk('ANIM', [0, 0, 0, 0, 0, 0]);

/** A JPEG segment of marker `marker` (an application segment, 0xe0 to 0xef, or a comment, 0xfe) holding `body`. */
export const jpegSegment = (marker: number, body: number[]) => [0xff, marker, ...be16(body.length + 2), ...body];

/** An EXIF segment whose thumbnail is `thumbnail` (a JPEG), as cameras write one. */
export const exifThumbnail = (thumbnail: number[]) => jpegSegment(0xe1, [...ascii('Exif'), 0, 0, ...ascii('II'), 42, 0, ...le32(8),
  ...le16(0), ...le32(0), ...thumbnail]);

/**
 * A multi-picture (MPF) segment naming a second picture `size` bytes long at `offset` (counted,
 * as the format does, from the segment's TIFF header), as a gain map's primary picture carries.
 */
export const mpfSegment = (offset: number, size: number) => jpegSegment(0xe2, [...ascii('MPF'), 0, ...ascii('II'), 42, 0, ...le32(8),
  ...le16(2),
  0x00, 0xb0, 7, 0, ...le32(4), ...ascii('0100'),  // the version
  0x02, 0xb0, 7, 0, ...le32(32), ...le32(38),  // the two pictures' entries, at 38
  ...le32(0),
  ...le32(0x030000), ...le32(0), ...le32(0), 0, 0, 0, 0,  // the primary picture
  ...le32(0), ...le32(size), ...le32(offset), 0, 0, 0, 0]);

/** An icon file holding one picture, `image` (a PNG, say), of `width` by `height` (up to 256). */
export const ico = (width: number, height: number, image: number[]) => [0, 0, 1, 0, 1, 0,
  width & 255, height & 255, 0, 0, 1, 0, 32, 0, ...le32(image.length), ...le32(22), ...image];

/** An AVIF file's opening box with an image size property of `width` by `height` after it. */
export const avif = (width: number, height: number) => [...be32(28), ...ascii('ftypavif'), 0, 0, 0, 0, ...ascii('avifmif1miaf'),
  ...be32(20), ...ascii('ispe'), 0, 0, 0, 0, ...be32(width), ...be32(height)];

/** A text's bytes in UTF-8 (ASCII here). */
export const textBytes = (t: string) => ascii(t);

/** A data address of `bytes` as `type`, in base64. */
export const dataOf = (type: string, bytes: number[]) => `data:${type};base64,` + btoa(String.fromCharCode(...bytes));

/**
 * SVG files of 16 by 16 each of which makes its decoder decode another picture, `inner` (a data
 * address, or an outside one), or an outside document, in each way SVG has to name one.
 */
export const nestingSvgs = (inner: string): [string, string][] => {
  const svg = (body: string, extra = '') =>
    `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="16" height="16"${extra}>${body}</svg>`;
  return [
    ['an image element', svg(`<image href="${inner}" width="16" height="16"/>`)],
    ['an image element named the old way', svg(`<image xlink:href="${inner}" width="16" height="16"/>`)],
    ['a filter image', svg(`<filter id="f"><feImage href="${inner}"/></filter><rect width="16" height="16" filter="url(#f)"/>`)],
    ['a style attribute', svg(`<rect width="16" height="16" style="mask-image: url('${inner}')"/>`)],
    ['a style sheet', svg(`<style>rect { background-image: url(${inner}); mask: url("${inner}") }</style><rect width="16" height="16"/>`)],
    ['a pattern', svg(`<defs><pattern id="p" width="16" height="16"><image href="${inner}"/></pattern></defs><rect width="16" height="16" fill="url(#p)"/>`)],
    ['a use of an outside document', svg(`<use href="https://pictures.test/sprites.svg#a"/>`)],
    ['a foreign object', svg(`<foreignObject width="16" height="16"><img xmlns="http://www.w3.org/1999/xhtml" src="${inner}"/></foreignObject>`)],
    ['an inline style on the root', svg('<rect width="16" height="16"/>', ` style="background: url(${inner})"`)],
    ['nothing inside it', svg('<rect width="16" height="16" fill="#c33"/>')],
  ];
};
