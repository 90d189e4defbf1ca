// The small copy an avatar is drawn from. A stored picture may be 4096 by 4096 pixels in a few
// kilobytes of file, 64 MB once decoded, and rows arrive by sync in whatever form another device
// saved them; so the page never draws a stored picture itself. Each accepted picture is decoded
// once, off-screen and one at a time, into a square of `AVATAR_PICTURE_SIDE` pixels; only that copy
// is kept, shared by every avatar that shows the picture, and the full-size decode lives only while
// the copy is made. A page of avatars then costs a few kilobytes a picture, whatever is stored.
// The decoder is handed only bytes whose every size was read and fits, typed as what was read.

import { AVATAR_PICTURE_SIDE, dataBytes, rasterType, sizesFit } from './avatarPicture';
import { pictureSizes } from './pictureSizes';

/** A picture's small copy: a data address of a small PNG. */
export type AvatarCopy = { src: string };

/** The copies kept at most: the ones used longest ago give way first. */
const KEPT = 256;

interface Entry {
  made: Promise<AvatarCopy | null>;
  copy?: AvatarCopy | null;
}
const entries = new Map<string, Entry>();

// One full-size decode at a time, however many avatars ask at once.
let line: Promise<unknown> = Promise.resolve();
function inTurn<T>(job: () => Promise<T>): Promise<T> {
  const turn = line.then(job);
  line = turn.catch(() => {});
  return turn;
}

/** The middle square of a picture of `width` by `height`, decoded straight to the copy's side. */
const square = (source: ImageBitmapSource, width: number, height: number) => {
  const side = Math.min(width, height);
  return createImageBitmap(source, Math.floor((width - side) / 2), Math.floor((height - side) / 2), side, side,
    { resizeWidth: AVATAR_PICTURE_SIDE, resizeHeight: AVATAR_PICTURE_SIDE, resizeQuality: 'high' });
};

function pngOf(bitmap: ImageBitmap): string {
  const canvas = document.createElement('canvas');
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no 2D canvas');
  g.drawImage(bitmap, 0, 0);
  const url = canvas.toDataURL('image/png');
  canvas.width = canvas.height = 0;  // its pixels are not waited on until the canvas is collected
  return url;
}

async function makeCopy(url: string): Promise<AvatarCopy | null> {
  if (!url.startsWith('data:')) return null;  // only bytes the page holds are read, and drawn
  const bytes = dataBytes(url);
  const type = rasterType(bytes);
  const sizes = type && pictureSizes(bytes);
  if (!sizes || !sizesFit(sizes)) return null;
  const { width, height } = sizes[0];
  return inTurn(async () => {
    const small = await square(new Blob([bytes as BlobPart], { type }), width, height);
    try {
      return { src: pngOf(small) };
    } finally {
      small.close();
    }
  });
}

/** The copy of the picture at `url` once made: undefined while it is being made, null when it cannot be. */
export const knownCopy = (url: string): AvatarCopy | null | undefined => entries.get(url)?.copy;

/**
 * The small copy of the picture at `url` (an address `shownPicture` accepted), made once per page
 * however many avatars show it; null when it does not load, decode or fit.
 */
export function avatarCopy(url: string): Promise<AvatarCopy | null> {
  const found = entries.get(url);
  if (found) {
    entries.delete(url);
    entries.set(url, found);
    return found.made;
  }
  const entry: Entry = {
    made: makeCopy(url).catch(() => null).then((copy) => (entry.copy = copy)),
  };
  entries.set(url, entry);
  if (entries.size > KEPT) entries.delete(entries.keys().next().value as string);
  return entry.made;
}
