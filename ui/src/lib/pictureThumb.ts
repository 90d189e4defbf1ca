// The thumbnail of a picked picture, made by the program: the page never decodes the file
// itself, whose pixels may number hundreds of millions for a chip a few dozen pixels wide.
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
