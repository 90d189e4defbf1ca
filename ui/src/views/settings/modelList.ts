// What a provider form makes of a model-list fetch: a refusal told in words (what failed and
// what to check), and the fetched models merged into the form's one list of models.
import type { ModelInfo } from '../../api/types';
import type { ModelEntry } from './modelPlan';

export interface ListFailure {
  /** What went wrong, as the user would say it. */
  what: string;
  /** Which field or thing to look at. */
  check: string;
  /** The back end's own text, for whoever wants the particulars. */
  detail: string;
}

/** Reads the back end's refusal of a model list: its transport, status and decoding texts. */
export function listFailure(detail: string): ListFailure {
  const status = /^\[HTTP (\d{3})\]/.exec(detail);
  const code = status ? Number(status[1]) : null;
  const says = (what: string, check: string): ListFailure => ({ what, check, detail });
  if (/^error sending request/.test(detail)) {
    return says('The address cannot be reached.', 'Check the base URL and that the service is running.');
  }
  if (code === 401 || code === 403) {
    return says(`The service refused the key (HTTP ${code}).`, 'Check the API key.');
  }
  if (code === 404) {
    return says('The service has no model list at this address (HTTP 404).',
      'Check the base URL: many services expect a path such as /v1.');
  }
  if (code !== null) {
    return says(`The service refused the request (HTTP ${code}).`, 'Check the base URL and the API key.');
  }
  if (/^error decoding response body/.test(detail)) {
    return says('The answer was not a model list.', 'Check that the base URL points at the service’s API.');
  }
  if (/^builder error/.test(detail)) {
    return says('The request could not be made from these fields.',
      'Check that the base URL is a whole address and that the key holds no blanks or line breaks.');
  }
  return says('The model list could not be fetched.', 'Check the base URL and the API key.');
}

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
