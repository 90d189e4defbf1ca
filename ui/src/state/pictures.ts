// Pictures of files fitted by the program, the thumbnail of a picked one and a stored one: the
// page never decodes the file itself, whose pixels may number hundreds of millions for a chip a
// few dozen pixels wide.
import type { FileAttachment } from '../api/attachments';
import { fitPicture } from '../api/pictures';
import { pictureOf } from '../render/pictures';

/** The side, in device pixels, a chip's thumbnail is made at (twice the 36 px it is drawn at). */
export const THUMB_SIDE = 72;

/** The thumbnail of a picture's data address; null when the program cannot make one or it is too large. */
export async function pictureThumb(dataUrl: string): Promise<string | null> {
  const comma = dataUrl.indexOf(',');
  if (comma < 0 || !/;base64$/i.test(dataUrl.slice(0, comma))) return null;
  const answer = await fitPicture({ data: dataUrl.slice(comma + 1), side: THUMB_SIDE });
  if (answer.status !== 'shown' || typeof answer.picture !== 'string') return null;
  // What the program answered is read like any picture before it is drawn.
  const drawn = pictureOf(answer.picture, () => false);
  return drawn.kind === 'draw' && (answer.width ?? Infinity) <= THUMB_SIDE && (answer.height ?? Infinity) <= THUMB_SIDE ? drawn.src : null;
}

/**
 * A stored image fitted by the program within a square of `side` device pixels: the page never
 * decodes the stored file itself, which may have come by sync from any device. Null when it is
 * too large to draw or is no picture the program reads; rejects when it cannot be asked.
 */
export async function storedPicture(a: FileAttachment, side: number): Promise<string | null> {
  const answer = await fitPicture({ storagePath: a.storage_path, side });
  if (answer.status !== 'shown' || typeof answer.picture !== 'string') return null;
  const drawn = pictureOf(answer.picture, () => false);
  return drawn.kind === 'draw' ? drawn.src : null;
}
