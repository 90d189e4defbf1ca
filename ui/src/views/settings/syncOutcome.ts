// What a sync pass started from the settings did, in a sentence.
import type { SyncPassResult } from '../../api/sync';

const rows = (n: number) => `${n} ${n === 1 ? 'row' : 'rows'}`;

/** "Sync pass: up-to-date, 3 rows merged." */
export const passText = (r: SyncPassResult): string =>
  r.enabled ? `Sync pass: ${r.action}, ${rows(r.rows_merged)} merged${r.republished ? ', published again' : ''}.` : 'Sync is off.';

/**
 * The answer to "publish this device's copy again": a new copy was written, whatever else the
 * pass after it did; the rows it merged from other devices only when there were some.
 */
export function publishedText(r: SyncPassResult): string {
  if (!r.enabled) return 'Sync is off.';
  const merged = r.rows_merged > 0 ? ` ${rows(r.rows_merged)} from other devices merged in.` : '';
  return `This device's copy is published again: a new encrypted copy is written to your cloud folder.${merged}`;
}
