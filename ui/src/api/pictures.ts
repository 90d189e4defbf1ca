// The program's fitting of pictures: a remote one fetched under the rules of a fetch no user
// was asked about, or given bytes; answered as one frame within the side asked for, or by its
// size alone when it is over the page's budget, or refused with the reason.
import { invoke } from '../bridge/bridge';
import type { FittedPicture } from '../render/host';

export type { FittedPicture };

export const fitPicture = (args: { url?: string; data?: string; storagePath?: string; side: number }) =>
  invoke<FittedPicture>('fit_picture', args);
