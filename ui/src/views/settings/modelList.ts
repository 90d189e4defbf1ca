// What a provider form makes of a model-list fetch: a refusal told in words (what failed and
// what to check), and the fetched models merged into the form's one list of models.
import type { ModelInfo } from '../../api/types';
import { serviceFailure, type ServiceFailure } from '../../lib/serviceError';
import type { ModelEntry } from './modelPlan';

export type ListFailure = ServiceFailure;

/** Reads the back end's refusal of a model list: its transport, status and decoding texts. */
export const listFailure = (detail: string): ListFailure => serviceFailure(detail, 'models');

/**
 * What the list of a provider type leaves out, said beside the list; null for a type whose list
 * shows every model the service offers. The OpenAI type's list keeps only the chat models, which
 * the back end tells apart by their id's "gpt-" at the start.
 */
export function listedOnlyNote(providerType: string): string | null {
  return providerType === 'openai'
    ? 'This list shows only the models whose ids begin with “gpt-”; the service’s other models are left out. ' +
      'To use one of them, type its id.'
    : null;
}

/** One row of the form's model list: a model added to the provider, or one the service offers. */
export type ModelRow =
  | { kind: 'added'; index: number; entry: ModelEntry; listed: boolean }
  | { kind: 'offered'; info: ModelInfo };

/**
 * The added models in their order, then the fetched ones not yet added, each once: a model the
 * service lists twice, or one already added, gives no second row.
 */
export function modelRows(entries: ModelEntry[], fetched: ModelInfo[] | null): ModelRow[] {
  const listed = new Set((fetched ?? []).map((f) => f.id));
  const seen = new Set<string>();
  const rows: ModelRow[] = [];
  entries.forEach((entry, index) => {
    if (seen.has(entry.model_id)) return;
    seen.add(entry.model_id);
    rows.push({ kind: 'added', index, entry, listed: listed.has(entry.model_id) });
  });
  for (const info of fetched ?? []) {
    if (seen.has(info.id)) continue;
    seen.add(info.id);
    rows.push({ kind: 'offered', info });
  }
  return rows;
}
