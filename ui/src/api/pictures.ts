// The program's fitting of pictures: a remote one fetched under the rules of a fetch no user
// was asked about, or given bytes; answered as one frame within the side asked for, or by its
// size alone when it is over the page's budget, or refused with the reason.
import { invoke } from '../bridge/bridge';

/** Drawn (its picture and size), too large (its size), or refused (why). */
export interface FittedPicture {
  status: 'shown' | 'too_large' | 'refused';
  /** A data address, when shown. */
  picture?: string;
  width?: number;
  height?: number;
  reason?: string;
}

export const fitPicture = (args: { url?: string; data?: string; storagePath?: string; side: number }) =>
  invoke<FittedPicture>('fit_picture', args);
