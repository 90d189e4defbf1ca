// Every size a picture's bytes carry that a decoder acts on. A header's size alone can be a lie:
// a GIF may say 1 by 1 on its screen and hold a first frame of 10,000 by 10,000, which is decoded
// whole; an animated PNG or WebP has a size per frame; a JPEG may hold a second frame header, and
// other JPEG streams (a gain map) that its decoder decodes too. So the whole file is walked,
// structure by structure, and each size met is kept. Bytes that are not a complete, well-formed
// picture of the four formats read as none at all, and so does every other format (SVG, whose
// pictures may hold pictures and name outside ones; ICO, AVIF, HEIC, BMP, TIFF, JPEG XL): a
// picture is only drawn when every size it could be decoded at is known.

export interface PictureSize {
  width: number;
  height: number;
}

/**
 * The most pixels a picture may claim to be drawn: a few kilobytes of compressed file can claim
 * a hundred million pixels, and each one costs four bytes once the page draws it.
 */
export const MAX_SHOWN_PIXELS = 4096 * 4096;

/** Whether a picture of these sizes may be drawn: each one has pixels, and none has too many. */
export const sizesFit = (sizes: PictureSize[] | null) =>
  !!sizes?.length && sizes.every((s) => s.width > 0 && s.height > 0 && s.width * s.height <= MAX_SHOWN_PIXELS);

/** The bytes of a base64 data address. */
export function dataBytes(url: string): Uint8Array {
  const raw = atob(url.slice(url.indexOf(',') + 1));
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/** Reads past the end of the bytes: the file is cut short. */
class Cut extends Error {}

function reader(b: Uint8Array) {
  const need = (i: number, n: number) => {
    if (i < 0 || i + n > b.length) throw new Cut();
  };
  return {
    u8: (i: number) => (need(i, 1), b[i]),
    u16le: (i: number) => (need(i, 2), b[i] | (b[i + 1] << 8)),
    u16be: (i: number) => (need(i, 2), (b[i] << 8) | b[i + 1]),
    u24le: (i: number) => (need(i, 3), b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)),
    u32le: (i: number) => (need(i, 4), (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24)) >>> 0),
    u32be: (i: number) => (need(i, 4), ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0),
    tag: (i: number) => (need(i, 4), String.fromCharCode(b[i], b[i + 1], b[i + 2], b[i + 3])),
    is: (i: number, ...v: number[]) => i + v.length <= b.length && v.every((x, k) => b[i + k] === x),
  };
}
type Reader = ReturnType<typeof reader>;

// PNG: the header chunk first, then chunks to the end chunk; each animation frame's control chunk
// places a frame of its own size at its own offset.
function png(r: Reader): PictureSize[] | null {
  const sizes: PictureSize[] = [];
  for (let i = 8; ;) {
    const length = r.u32be(i);
    const type = r.tag(i + 4);
    const data = i + 8;
    r.u32be(data + length);  // the chunk's check value: the chunk is whole
    if (i === 8) {
      if (type !== 'IHDR' || length < 13) return null;
      sizes.push({ width: r.u32be(data), height: r.u32be(data + 4) });
    } else if (type === 'IHDR') {
      return null;
    } else if (type === 'fcTL') {
      if (length < 26) return null;
      sizes.push({ width: r.u32be(data + 12) + r.u32be(data + 4), height: r.u32be(data + 16) + r.u32be(data + 8) });
    } else if (type === 'IEND') {
      return sizes;
    }
    i = data + length + 4;
  }
}

// GIF: the logical screen, then blocks up to the trailer; an image block places a frame of its own
// size at its own offset, and a decoder widens the screen to a first frame larger than it.
function gif(r: Reader): PictureSize[] | null {
  const sizes: PictureSize[] = [{ width: r.u16le(6), height: r.u16le(8) }];
  const table = (flags: number) => (flags & 0x80 ? 3 << ((flags & 7) + 1) : 0);
  const subBlocks = (i: number) => {
    for (let n = r.u8(i); n !== 0; n = r.u8(i)) i += 1 + n;
    return i + 1;
  };
  for (let i = 13 + table(r.u8(10)); ;) {
    const block = r.u8(i);
    if (block === 0x3b) return sizes;
    if (block === 0x21) {
      r.u8(i + 1);  // the extension's label
      i = subBlocks(i + 2);
    } else if (block === 0x2c) {
      sizes.push({ width: r.u16le(i + 1) + r.u16le(i + 5), height: r.u16le(i + 3) + r.u16le(i + 7) });
      i += 10 + table(r.u8(i + 9));
      r.u8(i);  // the code size the image data starts with
      i = subBlocks(i + 1);
    } else {
      return null;
    }
  }
}

const isFrameHeader = (m: number) => m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;

// JPEG: segments from a start-of-image marker up to the end of the image; every frame header
// gives a size, and the coded data after each scan header runs to the next marker. Each frame
// header's size is pushed onto `sizes` as it is met. `seen` keeps the place of each marker read:
// a read that reaches a place another read went through stops there, as what follows has been
// read already. The place after the end marker, or null when the structure breaks; reading past
// the bytes' end throws `Cut`.
function jpeg(r: Reader, start: number, sizes: PictureSize[], seen: Set<number>): number | null {
  let frames = 0;
  for (let i = start + 2; ;) {
    if (seen.has(i)) return null;
    seen.add(i);
    if (r.u8(i) !== 0xff) return null;
    while (r.u8(i + 1) === 0xff) i += 1;  // fill bytes before a marker
    const marker = r.u8(i + 1);
    i += 2;
    if (marker === 0xd9) return frames ? i : null;
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    if (marker === 0x00 || marker === 0xd8) return null;
    const length = r.u16be(i);
    if (length < 2) return null;
    r.u8(i + length - 1);  // the segment is whole
    if (isFrameHeader(marker)) {
      if (length < 8) return null;
      sizes.push({ width: r.u16be(i + 5), height: r.u16be(i + 3) });
      frames += 1;
    }
    i += length;
    if (marker === 0xda) {
      if (!frames) return null;  // a scan before any frame header
      // Coded data: a 0xff is either stuffed (0x00 after it), a restart marker, fill, or a marker.
      for (;;) {
        if (r.u8(i) !== 0xff) { i += 1; continue; }
        const next = r.u8(i + 1);
        if (next === 0x00 || (next >= 0xd0 && next <= 0xd7)) i += 2;
        else if (next === 0xff) i += 1;
        else break;
      }
    }
  }
}

// A JPEG file: the picture it names for itself, whole, and then every other JPEG stream its
// bytes hold, wherever one starts. A decoder is pointed at such streams by the file itself: a
// gain map (Ultra HDR, ISO 21496-1) sits after the end marker and is found by a multi-picture
// (MPF) table or an XMP directory whose offsets may name any place in the file, and is decoded
// at its own size. So each start-of-image marker in the bytes (0xff 0xd8 0xff) is read as a
// stream, and every frame header met before that stream ends or breaks counts: a decoder sizes
// its buffers on the frame header, whatever follows it.
function jpegFile(r: Reader, b: Uint8Array): PictureSize[] | null {
  const sizes: PictureSize[] = [];
  const seen = new Set<number>();
  if (jpeg(r, 0, sizes, seen) === null) return null;
  for (let at = 1; at + 2 < b.length; at++) {
    if (b[at] !== 0xff || b[at + 1] !== 0xd8 || b[at + 2] !== 0xff) continue;
    try {
      jpeg(r, at, sizes, seen);
    } catch (e) {
      if (!(e instanceof Cut)) throw e;
    }
  }
  return sizes;
}

// WebP: the chunks of the RIFF container, within the size it declares: an extended file's canvas,
// each animation frame's place and size, and the size each lossy or lossless bitstream codes.
function webp(r: Reader, length: number): PictureSize[] | null {
  const end = 8 + r.u32le(4);
  if (end > length) return null;
  const sizes: PictureSize[] = [];
  const first = r.tag(12);
  if (first !== 'VP8 ' && first !== 'VP8L' && first !== 'VP8X') return null;
  const chunks = (from: number, to: number): boolean => {
    for (let i = from; i < to;) {
      if (i + 8 > to) return false;
      const tag = r.tag(i);
      const size = r.u32le(i + 4);
      const data = i + 8;
      if (data + size > to) return false;
      if (tag === 'VP8 ') {
        // A key frame: its tag's lowest bit clear, the start code, then 14 bits of each side.
        if (size < 10 || (r.u8(data) & 1) !== 0 || !r.is(data + 3, 0x9d, 0x01, 0x2a)) return false;
        sizes.push({ width: r.u16le(data + 6) & 0x3fff, height: r.u16le(data + 8) & 0x3fff });
      } else if (tag === 'VP8L') {
        if (size < 5 || r.u8(data) !== 0x2f) return false;
        const bits = r.u32le(data + 1);
        sizes.push({ width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 });
      } else if (tag === 'VP8X') {
        if (size < 10) return false;
        sizes.push({ width: r.u24le(data + 4) + 1, height: r.u24le(data + 7) + 1 });
      } else if (tag === 'ANMF') {
        if (size < 16) return false;
        sizes.push({ width: 2 * r.u24le(data) + r.u24le(data + 6) + 1, height: 2 * r.u24le(data + 3) + r.u24le(data + 9) + 1 });
        if (!chunks(data + 16, data + size)) return false;
      }
      i = data + size + (size & 1);
    }
    return true;
  };
  return chunks(12, end) && sizes.length ? sizes : null;
}

/**
 * Every size the bytes of a PNG (animated too), GIF, JPEG or WebP picture carry, each with the
 * offset it is placed at, and for a JPEG those of every JPEG stream held in its bytes: the first
 * is the size the picture names for itself. Null when the bytes are none of these formats, end
 * before the format's own end, or break its structure.
 */
export function pictureSizes(b: Uint8Array): PictureSize[] | null {
  const r = reader(b);
  try {
    if (r.is(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return png(r);
    if (r.is(0, 0x47, 0x49, 0x46, 0x38, 0x37, 0x61) || r.is(0, 0x47, 0x49, 0x46, 0x38, 0x39, 0x61)) return gif(r);
    if (r.is(0, 0x52, 0x49, 0x46, 0x46) && r.is(8, 0x57, 0x45, 0x42, 0x50)) return webp(r, b.length);
    if (r.is(0, 0xff, 0xd8, 0xff)) return jpegFile(r, b);
    return null;
  } catch (e) {
    if (e instanceof Cut) return null;
    throw e;
  }
}
