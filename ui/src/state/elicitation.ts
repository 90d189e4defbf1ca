// An MCP server's request for information: a form built from its flat schema, or, in url mode,
// a page to open. The schema comes from the server and is read defensively; the answer is
// checked here by the same rules the back end applies, so the user sees the reason at once.
import type { Payload } from '../events/router';

export interface Choice {
  value: string | number | boolean;
  label: string;
}

export interface Field {
  name: string;
  type: 'string' | 'number' | 'integer' | 'boolean';
  title: string;
  description: string | null;
  required: boolean;
  choices: Choice[] | null;
  minLength: number | null;
  maxLength: number | null;
  minimum: number | null;
  maximum: number | null;
  format: string | null;
  default: unknown;
}

export interface ElicitationCard {
  type: 'elicitation';
  requestId: string;
  conversationId: string;
  server: string;
  message: string;
  mode: 'form' | 'url';
  url: string | null;
  fields: Field[];
  seq: number;
}

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const scalar = (v: unknown): v is string | number | boolean =>
  typeof v === 'string' || typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v));

function choicesOf(p: Record<string, unknown>): Choice[] | null {
  if (Array.isArray(p.enum)) {
    const names = Array.isArray(p.enumNames) ? p.enumNames : [];
    const out = p.enum.filter(scalar).map((v, i) => ({ value: v, label: str(names[i]) ?? String(v) }));
    return out.length ? out : null;
  }
  const list = Array.isArray(p.oneOf) ? p.oneOf : Array.isArray(p.anyOf) ? p.anyOf : null;
  if (!list) return null;
  const out: Choice[] = [];
  for (const e of list) {
    const o = obj(e);
    if (o && scalar(o.const)) out.push({ value: o.const, label: str(o.title) ?? String(o.const) });
  }
  return out.length ? out : null;
}

/** The form's fields, in the schema's order; properties of a type a flat form cannot hold are left out. */
export function schemaFields(schema: unknown): Field[] {
  const s = obj(schema);
  const props = s && obj(s.properties);
  if (!props) return [];
  const required = new Set(Array.isArray(s.required) ? s.required.filter((x): x is string => typeof x === 'string') : []);
  const out: Field[] = [];
  for (const [name, raw] of Object.entries(props)) {
    const p = obj(raw);
    if (!p) continue;
    const choices = choicesOf(p);
    let type = str(p.type);
    if (!type && choices) type = typeof choices[0].value === 'number' ? 'number' : typeof choices[0].value === 'boolean' ? 'boolean' : 'string';
    if (type !== 'string' && type !== 'number' && type !== 'integer' && type !== 'boolean') continue;
    out.push({
      name, type, choices,
      title: str(p.title) ?? name,
      description: str(p.description),
      required: required.has(name),
      minLength: num(p.minLength), maxLength: num(p.maxLength),
      minimum: num(p.minimum), maximum: num(p.maximum),
      format: str(p.format),
      default: p.default,
    });
  }
  return out;
}

export function parseElicitation(p: Payload, seq = 0): ElicitationCard | null {
  const requestId = str(p.request_id);
  if (!requestId) return null;
  const mode = p.mode === 'url' ? 'url' : 'form';
  const url = str(p.url);
  // Only a web address is ever opened for the server.
  const safeUrl = url && /^https?:\/\//i.test(url) ? url : null;
  return {
    type: 'elicitation',
    requestId,
    // The request names no conversation: it is shown with whichever chat is open.
    conversationId: '',
    server: str(p.server_name) ?? 'An MCP server',
    message: str(p.message) ?? '',
    mode,
    url: safeUrl,
    fields: mode === 'form' ? schemaFields(p.schema) : [],
    seq,
  };
}

/** What a field starts with: the schema's default when it fits the field. */
export function initialValue(f: Field): string | boolean {
  if (f.type === 'boolean') return f.default === true;
  if (f.choices) {
    const hit = f.choices.findIndex((c) => c.value === f.default);
    return hit >= 0 ? String(hit) : '';
  }
  return scalar(f.default) && typeof f.default !== 'boolean' ? String(f.default) : '';
}

const chars = (s: string) => [...s].length;

/**
 * The answer's content from the form's values (texts as typed, checkboxes as booleans, a
 * choice as its index), or the first reason it cannot be sent. Empty optional fields are left out.
 */
export function buildContent(fields: Field[], values: Record<string, string | boolean>): { content: Record<string, unknown> } | { error: string } {
  const content: Record<string, unknown> = {};
  for (const f of fields) {
    const v = values[f.name];
    if (f.type === 'boolean' && !f.choices) {
      content[f.name] = v === true;
      continue;
    }
    const text = typeof v === 'string' ? v : '';
    if (text === '') {
      if (f.required) return { error: `'${f.name}' is required` };
      continue;
    }
    if (f.choices) {
      const c = f.choices[Number(text)];
      if (!c) return { error: `'${f.name}' is not one of the allowed values` };
      content[f.name] = c.value;
      continue;
    }
    if (f.type === 'string') {
      if (f.minLength !== null && chars(text) < f.minLength) return { error: `'${f.name}' is too short` };
      if (f.maxLength !== null && chars(text) > f.maxLength) return { error: `'${f.name}' is too long` };
      content[f.name] = text;
      continue;
    }
    const n = Number(text.trim());
    if (text.trim() === '' || !Number.isFinite(n)) return { error: `'${f.name}' must be a number` };
    if (f.type === 'integer' && !Number.isInteger(n)) return { error: `'${f.name}' must be a whole number` };
    if (f.minimum !== null && n < f.minimum) return { error: `'${f.name}' is below the minimum` };
    if (f.maximum !== null && n > f.maximum) return { error: `'${f.name}' is above the maximum` };
    content[f.name] = n;
  }
  return { content };
}
