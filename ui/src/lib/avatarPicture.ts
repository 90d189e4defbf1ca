// An avatar's picture. A picked file is hostile input: it is decoded by the page, cut to a small
// square and encoded again, and only those pixels are kept, as a data address in the avatar's
// `avatar_image_url`. The row then carries its picture wherever it goes (other devices through
// sync too), no file has to be kept beside it, and the picture needs no remote address.
// Whatever form a stored row's picture has, the page draws it from a small copy (avatarCopy).
//
// A picture is drawn only from bytes the page holds and has read: each size its decoder will
// decode at must be known first. A remote address is not: the page may show an https picture but
// not read its bytes (its content-security policy lets it connect only to its own origin and the
// program), so what such a file holds (an SVG with a huge picture inside it, an ICO or AVIF of
// any size) cannot be known before the decoder meets it, and the avatar shows its letters.

import { dataBytes, pictureSizes, sizesFit } from './pictureSizes';

export { dataBytes, MAX_SHOWN_PIXELS, sizesFit } from './pictureSizes';

/** The side, in pixels, of the square a picture is kept at. */
export const AVATAR_PICTURE_SIDE = 96;
/** The largest file taken for a picture; larger ones are refused before they are read. */
export const AVATAR_PICTURE_MAX_FILE_BYTES = 10 * 1024 * 1024;
/** The largest image, in pixels, that is decoded at all. */
const MAX_DECODED_PIXELS = 40_000_000;
/** The longest picture address shown; a stored row holding a longer one shows its letters. */
const MAX_SHOWN_CHARS = 200_000;

const SHOWN = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;


/**
 * The address an avatar is drawn from: its kept picture, when its type is a picture. The type
 * decides: a row whose avatar is its letters shows them, whatever address it still holds (rows
 * arrive by sync from any device). Then only a data address of a PNG, JPEG or WebP is drawn,
 * and only when its bytes are a whole picture (GIF bytes too) each of whose sizes, a frame's or a
 * held stream's too, has pixels and no more than `MAX_SHOWN_PIXELS`. Anything else shows the
 * letters, and nothing is fetched for it: an https or any other address, a vector image, an
 * oversized text, bytes of another format or no whole picture.
 */
export function shownPicture(type: string | null | undefined, url: string | null | undefined): string | null {
  if (type !== 'image' || !url || url.length > MAX_SHOWN_CHARS || !SHOWN.test(url)) return null;
  try {
    return sizesFit(pictureSizes(dataBytes(url))) ? url : null;
  } catch {
    return null;
  }
}

export const tooLargePicture = (bytes: number) =>
  bytes > AVATAR_PICTURE_MAX_FILE_BYTES
    ? `That file is too large for a picture (at most ${AVATAR_PICTURE_MAX_FILE_BYTES / 1024 / 1024} MB).`
    : null;

export const NOT_A_PICTURE = 'That file is not a picture this program can read (PNG, JPEG, WebP or GIF).';

const TOO_MANY_PIXELS = 'That picture has too many pixels to use.';

function loadImage(blob: Blob): Promise<HTMLImageElement> {
  const address = URL.createObjectURL(blob);
  return new Promise<HTMLImageElement>((ok, fail) => {
    const img = new Image();
    img.onload = () => ok(img);
    img.onerror = () => fail(NOT_A_PICTURE);
    img.src = address;
  }).finally(() => URL.revokeObjectURL(address));
}

/**
 * Looks at a file's first bytes: only the raster formats whose sizes `pictureSizes` reads are
 * taken. The bytes are handed to the decoder with this type, so the one that decodes them is the
 * one whose sizes were read.
 */
export function rasterType(b: Uint8Array): string | null {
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
  const sizes = type && pictureSizes(bytes);
  if (!sizes) throw NOT_A_PICTURE;
  // Every frame counts: a small screen can hide a huge first frame, which the decoder honours.
  if (sizes.some((s) => s.width * s.height > MAX_DECODED_PIXELS)) throw TOO_MANY_PIXELS;
  const img = await loadImage(new Blob([bytes as BlobPart], { type }));
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!w || !h) throw NOT_A_PICTURE;
  if (w * h > MAX_DECODED_PIXELS) throw TOO_MANY_PIXELS;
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
