// How the provider dialog's model list becomes writes: the rows the user removed are deleted,
// the ones kept are updated, and the new ones are created. Entries are matched to stored rows
// by the service's model id, so renaming an entry keeps its row.
import type { Model } from '../../api/types';

export interface ModelEntry {
  model_id: string;
  name: string;
}

export type ModelWrite =
  | { op: 'delete'; id: string }
  | { op: 'update'; id: string; entry: ModelEntry; row: Model }
  | { op: 'create'; entry: ModelEntry };

export function planModelWrites(stored: Model[], wanted: ModelEntry[]): ModelWrite[] {
  const live = stored.filter((m) => !m.is_deleted);
  const byModelId = new Map(live.map((m) => [m.model_id, m]));
  const seen = new Set<string>();
  const keep: ModelWrite[] = [];
  for (const e of wanted) {
    if (seen.has(e.model_id)) continue;  // the same service model listed twice is one row
    seen.add(e.model_id);
    const row = byModelId.get(e.model_id);
    keep.push(row ? { op: 'update', id: row.id, entry: e, row } : { op: 'create', entry: e });
  }
  const removed: ModelWrite[] = live.filter((m) => !seen.has(m.model_id)).map((m) => ({ op: 'delete', id: m.id }));
  return [...removed, ...keep];
}
