// The pictures of an answer (a Markdown image or an <img> of its own), drawn only when every
// size the decoder will meet is known and within the page's budget: a few kilobytes of file can
// claim a hundred million pixels, and the decoder pays four bytes for each. A picture whose bytes
// the page holds (a data address) is read first; one at a remote address is never loaded by the
// page, but fetched and fitted by the program, which answers one frame of known size. A picture
// over the budget, or whose sizes cannot be read, shows as a note with its size: a link to its
// address when it has one.
import { MAX_SHOWN_PIXELS, pictureSizes, sizesFit, type PictureSize } from '../lib/pictureSizes';
import { rasterType } from '../lib/avatarPicture';
import { renderHost, type FitPicture, type FittedPicture } from './host';
import { AsyncCache } from './lazy';

export type Picture =
  /** Drawn from this address, a data address of the type its bytes show. */
  | { kind: 'draw'; src: string }
  /** Fetched and fitted by the program. */
  | { kind: 'fetch'; url: string }
  /** Not drawn: its size when known (the largest extent of every size it holds). */
  | { kind: 'refuse'; size: PictureSize | null; url: string | null }
  /** No address a picture may come from. */
  | { kind: 'none' };

const BASE64_DATA = /^data:image\/[a-z0-9.+-]+(?:;[a-z0-9-]+=[^;,]*)*;base64,([A-Za-z0-9+/\s]*={0,2})$/i;
const REMOTE = /^https?:/i;

function extent(sizes: PictureSize[]): PictureSize {
  return { width: Math.max(...sizes.map((s) => s.width)), height: Math.max(...sizes.map((s) => s.height)) };
}

function base64Bytes(text: string): Uint8Array | null {
  try {
    const raw = atob(text.replace(/\s+/g, ''));
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

function dataPicture(src: string): Picture {
  const m = BASE64_DATA.exec(src);
  const bytes = m && base64Bytes(m[1]);
  // Any other data address (an SVG's text, a picture of another format) names no size the page
  // can read before the decoder meets it.
  const type = bytes && rasterType(bytes);
  if (!bytes || !type) return { kind: 'refuse', size: null, url: null };
  const sizes = pictureSizes(bytes);
  if (!sizes?.length) return { kind: 'refuse', size: null, url: null };
  if (!sizesFit(sizes)) return { kind: 'refuse', size: extent(sizes), url: null };
  // The decoder is chosen by the type the bytes show, whose sizes were read, never the declared one.
  return { kind: 'draw', src: `data:${type};base64,${m[1].replace(/\s+/g, '')}` };
}

// A block is sanitised again as an answer streams: what a data address holds is read once.
const read = new Map<string, Picture>();
const READ_KEPT = 32;

/** What becomes of a picture of an answer with this address, or none. */
export function pictureOf(src: string | null, remoteAllowed: (url: string) => boolean): Picture {
  if (src === null) return { kind: 'none' };
  const value = src.trim();
  if (/^data:/i.test(value)) {
    let known = read.get(value);
    if (!known) {
      known = dataPicture(value);
      read.set(value, known);
      if (read.size > READ_KEPT) read.delete(read.keys().next().value as string);
    }
    return known;
  }
  if (REMOTE.test(value) && remoteAllowed(value)) return { kind: 'fetch', url: value };
  return { kind: 'none' };
}

const number = (n: number) => n.toLocaleString('en-US');

/** The note of a picture that is not drawn. */
export function refusedNote(alt: string, size: PictureSize | null, why: string | null = null): string {
  const name = alt.trim() || 'Picture';
  if (why) return `${name} (not shown: ${why})`;
  if (!size) return `${name} (not shown: its size cannot be read)`;
  return `${name} (${number(size.width)} × ${number(size.height)} pixels, too large to show)`;
}

/** The element a refused picture shows as: a link to its address, or its note alone. */
export function refusedElement(img: Element, size: PictureSize | null, url: string | null, why: string | null = null): Element {
  const el = document.createElement(url ? 'a' : 'span');
  el.className = 'qm-picture-refused';
  el.textContent = refusedNote(img.getAttribute('alt') ?? '', size, why);
  if (url) {
    el.setAttribute('href', url);
    el.setAttribute('target', '_blank');
    el.setAttribute('rel', 'noopener noreferrer');
  }
  return el;
}

/** Whether the program may be asked for a picture at this http(s) address. */
export function remotePictureAllowed(src: string): boolean {
  try {
    // The page's own origin and the shell's hosts serve commands and local files, not pictures
    // for answers.
    const url = new URL(src);
    return url.origin !== location.origin && url.hostname !== 'asset.localhost' && url.hostname !== 'ipc.localhost';
  } catch {
    return false;
  }
}

/** The attribute that holds the address of a picture the program fetches. */
export const REMOTE_PICTURE = 'data-qm-picture';

/**
 * Gives each of an answer's pictures what its address allows: drawn from its checked bytes,
 * left for the program to fetch (the address kept aside, so the page loads nothing), or replaced
 * by its note.
 */
export function placePictures(imgs: Element[], remoteAllowed: (url: string) => boolean): void {
  for (const img of imgs) {
    const picture = pictureOf(img.getAttribute('src'), remoteAllowed);
    img.removeAttribute('src');
    if (picture.kind === 'draw') img.setAttribute('src', picture.src);
    else if (picture.kind === 'fetch') img.setAttribute(REMOTE_PICTURE, picture.url);
    else if (picture.kind === 'refuse') img.replaceWith(refusedElement(img, picture.size, picture.url));
  }
}

// Fitted pictures by address and side: the same picture in another block, or drawn again, is
// fetched once.
const fitted = new AsyncCache<FittedPicture>(64);

/** The side a picture is fitted within: the width it may be drawn at, in device pixels, in steps. */
export function fittedSide(drawnWidth: number, ratio: number): number {
  const STEP = 256;
  const want = Math.ceil((Math.max(drawnWidth, STEP) * Math.max(ratio, 1)) / STEP) * STEP;
  return Math.min(want, Math.sqrt(MAX_SHOWN_PIXELS));
}

function fit(url: string, side: number): Promise<FittedPicture> {
  const fitPicture: FitPicture | undefined = renderHost().fitPicture;
  if (!fitPicture) return Promise.reject('no bridge: the page was not opened by the application');
  return fitPicture({ url, side });
}

/** The size an answer names, when it names one. */
const sizeOf = (a: FittedPicture): PictureSize | null =>
  Number.isSafeInteger(a.width) && Number.isSafeInteger(a.height) ? { width: a.width!, height: a.height! } : null;

const errorText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : 'it could not be fetched');

/**
 * The work of a remote picture once in view: asks the program for it fitted, then draws the
 * answer (read again like any data address) or shows the note. False while the answer is out.
 */
export function remotePictureJob(img: Element): () => boolean {
  return () => {
    const url = img.getAttribute(REMOTE_PICTURE) ?? '';
    // A page the application did not open has no program to fetch for it: nothing is drawn.
    if (!renderHost().fitPicture) {
      img.removeAttribute(REMOTE_PICTURE);
      return true;
    }
    const width = (img.closest('.qm-block') ?? img.parentElement)?.clientWidth ?? 0;
    const side = fittedSide(width, window.devicePixelRatio || 1);
    const result = fitted.get(`${side} ${url}`, () => fit(url, side));
    if (result.state === 'pending') return false;
    img.removeAttribute(REMOTE_PICTURE);
    if (result.state === 'error') {
      img.replaceWith(refusedElement(img, null, url, errorText(result.error)));
      return true;
    }
    const answer = result.value;
    if (answer.status === 'refused') {
      img.replaceWith(refusedElement(img, null, url, typeof answer.reason === 'string' ? answer.reason : 'it could not be fetched'));
      return true;
    }
    const drawn = answer.status === 'shown' && typeof answer.picture === 'string' ? pictureOf(answer.picture, () => false) : null;
    if (drawn?.kind === 'draw') img.setAttribute('src', drawn.src);
    else img.replaceWith(refusedElement(img, sizeOf(answer), url));
    return true;
  };
}

/**
 * The address a picture of the model's (a generated image) is drawn from: its own when its bytes
 * are read and fit, the program's fitting within `side` when it is remote; null when it is not
 * drawn.
 */
export async function pictureSource(src: string, side: number): Promise<string | null> {
  const picture = pictureOf(src, remotePictureAllowed);
  if (picture.kind === 'draw') return picture.src;
  if (picture.kind !== 'fetch') return null;
  const answer = await fit(picture.url, fittedSide(side, 1));
  const drawn = answer.status === 'shown' && typeof answer.picture === 'string' ? pictureOf(answer.picture, () => false) : null;
  return drawn?.kind === 'draw' ? drawn.src : null;
}
