// An avatar's picture. A picked file is hostile input: it is decoded by the page, cut to a small
// square and encoded again, and only those pixels are kept, as a data address in the avatar's
// `avatar_image_url`. The row then carries its picture wherever it goes (other devices through
// sync too), no file has to be kept beside it, and the picture needs no remote address.

/** The side, in pixels, of the square a picture is kept at. */
export const AVATAR_PICTURE_SIDE = 96;
/** The largest file taken for a picture; larger ones are refused before they are read. */
export const AVATAR_PICTURE_MAX_FILE_BYTES = 10 * 1024 * 1024;
/** The largest image, in pixels, that is decoded at all. */
const MAX_DECODED_PIXELS = 40_000_000;
/** The longest picture address shown; a stored row holding a longer one shows its letters. */
const MAX_SHOWN_CHARS = 200_000;
/**
 * The most pixels a picture may claim to be drawn: a few kilobytes of compressed file can claim
 * a hundred million pixels, and each one costs four bytes once the page draws it.
 */
export const MAX_SHOWN_PIXELS = 4096 * 4096;

const REMOTE = /^https:\/\/[^\s"'<>]+$/;
const SHOWN = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

export interface PictureSize {
  width: number;
  height: number;
}

const fits = (s: PictureSize | null) => !!s && s.width > 0 && s.height > 0 && s.width * s.height <= MAX_SHOWN_PIXELS;

/**
 * The size a picture's own header claims (PNG, JPEG, GIF or WebP), read before anything decodes
 * it; null when the bytes are none of these or end before the size.
 */
export function pictureSize(b: Uint8Array): PictureSize | null {
  const at = (i: number, ...v: number[]) => i + v.length <= b.length && v.every((x, k) => b[i + k] === x);
  const u16be = (i: number) => (b[i] << 8) | b[i + 1];
  const u16le = (i: number) => b[i] | (b[i + 1] << 8);
  const u24le = (i: number) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
  if (at(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) {
    // The first chunk is the header: width and height, big-endian, after its length and name.
    if (!at(12, 0x49, 0x48, 0x44, 0x52) || b.length < 24) return null;
    const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
    return { width: v.getUint32(16), height: v.getUint32(20) };
  }
  if (at(0, 0x47, 0x49, 0x46, 0x38)) return b.length < 10 ? null : { width: u16le(6), height: u16le(8) };
  if (at(0, 0x52, 0x49, 0x46, 0x46) && at(8, 0x57, 0x45, 0x42, 0x50)) {
    if (b.length < 30) return null;
    if (at(12, 0x56, 0x50, 0x38, 0x58)) return { width: u24le(24) + 1, height: u24le(27) + 1 };  // VP8X: the canvas
    if (at(12, 0x56, 0x50, 0x38, 0x4c) && b[20] === 0x2f) {  // VP8L: 14 bits each, less one
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    if (at(12, 0x56, 0x50, 0x38, 0x20) && at(23, 0x9d, 0x01, 0x2a))  // VP8: a key frame's size
      return { width: u16le(26) & 0x3fff, height: u16le(28) & 0x3fff };
    return null;
  }
  if (at(0, 0xff, 0xd8)) {
    // Segments up to the frame header, which holds the size; markers without a length skipped.
    let i = 2;
    while (i + 3 < b.length) {
      if (b[i] !== 0xff) return null;
      const marker = b[i + 1];
      if (marker === 0xff) { i += 1; continue; }
      if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { i += 2; continue; }
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return i + 9 <= b.length ? { width: u16be(i + 7), height: u16be(i + 5) } : null;
      if (marker === 0xd9 || marker === 0xda) return null;
      i += 2 + u16be(i + 2);
    }
    return null;
  }
  return null;
}

function dataBytes(url: string): Uint8Array {
  const raw = atob(url.slice(url.indexOf(',') + 1));
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

/**
 * The address an avatar is drawn from: a kept picture of its own, or an https address a stored row
 * names (rows made elsewhere carry those, and a plain image is what the page may load; its size is
 * learnt by `remotePictureFits` before it is drawn). A vector image, any other scheme, an oversized
 * text or a picture claiming more pixels than `MAX_SHOWN_PIXELS` is shown with its letters.
 */
export function shownPicture(type: string | null | undefined, url: string | null | undefined): string | null {
  if (!url || url.length > MAX_SHOWN_CHARS) return null;
  if (REMOTE.test(url)) return url;
  if (type !== 'image' || !SHOWN.test(url)) return null;
  try {
    return fits(pictureSize(dataBytes(url))) ? url : null;
  } catch {
    return null;
  }
}

export const isRemotePicture = (url: string) => REMOTE.test(url);

// What the page learnt of each https picture, by address: asked once per page however many
// avatars show it, and kept for the page's life (the rows that name one are few).
const remoteAsked = new Map<string, Promise<boolean>>();
const remoteKnown = new Map<string, boolean>();

/** Whether the https picture at `url` is known to fit; undefined until it has been looked at. */
export const remotePictureKnown = (url: string): boolean | undefined => remoteKnown.get(url);

/**
 * Whether the https picture at `url` fits: loaded off-screen, where only its header is read for
 * its size (nothing draws it, so its pixels are never decoded), and answered once per address.
 * A picture that does not load does not fit.
 */
export function remotePictureFits(url: string): Promise<boolean> {
  let asked = remoteAsked.get(url);
  if (!asked) {
    asked = new Promise<boolean>((ok) => {
      const img = new Image();
      img.referrerPolicy = 'no-referrer';
      img.onload = () => ok(fits({ width: img.naturalWidth, height: img.naturalHeight }));
      img.onerror = () => ok(false);
      img.src = url;
    }).then((fit) => {
      remoteKnown.set(url, fit);
      return fit;
    });
    remoteAsked.set(url, asked);
  }
  return asked;
}

export const tooLargePicture = (bytes: number) =>
  bytes > AVATAR_PICTURE_MAX_FILE_BYTES
    ? `That file is too large for a picture (at most ${AVATAR_PICTURE_MAX_FILE_BYTES / 1024 / 1024} MB).`
    : null;

export const NOT_A_PICTURE = 'That file is not a picture this program can read (PNG, JPEG, WebP or GIF).';

function loadImage(blob: Blob): Promise<HTMLImageElement> {
  const address = URL.createObjectURL(blob);
  return new Promise<HTMLImageElement>((ok, fail) => {
    const img = new Image();
    img.onload = () => ok(img);
    img.onerror = () => fail(NOT_A_PICTURE);
    img.src = address;
  }).finally(() => URL.revokeObjectURL(address));
}

/** Looks at a file's first bytes: only the raster formats a browser decodes safely are taken. */
function rasterType(b: Uint8Array): string | null {
  const at = (i: number, ...v: number[]) => v.every((x, k) => b[i + k] === x);
  if (at(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
  if (at(0, 0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (at(0, 0x47, 0x49, 0x46, 0x38)) return 'image/gif';
  if (at(0, 0x52, 0x49, 0x46, 0x46) && at(8, 0x57, 0x45, 0x42, 0x50)) return 'image/webp';
  return null;
}

/**
 * The kept picture of a file's bytes: decoded, its middle square scaled to the avatar's side,
 * and encoded again as PNG. Rejects with a text for the user when the bytes are no picture.
 */
export async function pictureFromBytes(bytes: Uint8Array): Promise<string> {
  const refused = tooLargePicture(bytes.length);
  if (refused) throw refused;
  const type = rasterType(bytes);
  if (!type) throw NOT_A_PICTURE;
  const img = await loadImage(new Blob([bytes as BlobPart], { type }));
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!w || !h) throw NOT_A_PICTURE;
  if (w * h > MAX_DECODED_PIXELS) throw 'That picture has too many pixels to use.';
  const side = Math.min(w, h);
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = AVATAR_PICTURE_SIDE;
  const g = canvas.getContext('2d');
  if (!g) throw NOT_A_PICTURE;
  g.imageSmoothingQuality = 'high';
  g.drawImage(img, (w - side) / 2, (h - side) / 2, side, side, 0, 0, AVATAR_PICTURE_SIDE, AVATAR_PICTURE_SIDE);
  const url = canvas.toDataURL('image/png');
  if (!shownPicture('image', url)) throw NOT_A_PICTURE;
  return url;
}
