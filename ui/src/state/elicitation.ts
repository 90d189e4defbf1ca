// An MCP server's request for information: a form built from its flat schema, or, in url mode,
// a page to open. The schema comes from the server and is read defensively; the answer is
// checked here by the same rules the back end applies, so the user sees the reason at once.
import type { Payload } from '../events/router';

export interface Choice {
  value: string | number | boolean;
  label: string;
}

type Scalar = 'string' | 'number' | 'integer' | 'boolean';

export interface Field {
  name: string;
  type: Scalar | 'array';
  /** An array's element kind; with `choices` it is a pick of several, without them a list typed one per line. */
  items: Scalar | null;
  title: string;
  description: string | null;
  required: boolean;
  choices: Choice[] | null;
  minLength: number | null;
  maxLength: number | null;
  minimum: number | null;
  maximum: number | null;
  format: string | null;
  minItems: number | null;
  maxItems: number | null;
  default: unknown;
}

/** What the form holds for a field: a text, a checkbox, or the indices of the choices picked. */
export type FieldValue = string | boolean | string[];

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

const kindOf = (choices: Choice[]): Scalar =>
  typeof choices[0].value === 'number' ? 'number' : typeof choices[0].value === 'boolean' ? 'boolean' : 'string';
const isScalar = (t: string | null): t is Scalar => t === 'string' || t === 'number' || t === 'integer' || t === 'boolean';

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
    let choices = choicesOf(p);
    let type = str(p.type);
    let items: Scalar | null = null;
    if (type === 'array') {
      // The allowed values of a multi-select sit on its items, or (as the back end also reads
      // them) on the array itself.
      const it = obj(p.items);
      choices = choices ?? (it ? choicesOf(it) : null);
      const itemType = it ? str(it.type) : null;
      items = isScalar(itemType) ? itemType : itemType === null ? (choices ? kindOf(choices) : 'string') : null;
      // A list of booleans is only offered as a pick of its values.
      if (!items || (items === 'boolean' && !choices)) continue;
    } else {
      if (!type && choices) type = kindOf(choices);
      if (!isScalar(type)) continue;
    }
    out.push({
      name, type, items, choices,
      title: str(p.title) ?? name,
      description: str(p.description),
      required: required.has(name),
      minLength: num(p.minLength), maxLength: num(p.maxLength),
      minimum: num(p.minimum), maximum: num(p.maximum),
      format: str(p.format),
      minItems: num(p.minItems), maxItems: num(p.maxItems),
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
export function initialValue(f: Field): FieldValue {
  if (f.type === 'array') {
    const given = Array.isArray(f.default) ? f.default : [];
    if (f.choices) {
      const picked = f.choices.flatMap((c, i) => (given.some((v) => v === c.value) ? [String(i)] : []));
      return picked;
    }
    return given.filter((v) => scalar(v) && typeof v !== 'boolean').map(String).join('\n');
  }
  if (f.type === 'boolean') return f.default === true;
  if (f.choices) {
    const hit = f.choices.findIndex((c) => c.value === f.default);
    return hit >= 0 ? String(hit) : '';
  }
  return scalar(f.default) && typeof f.default !== 'boolean' ? String(f.default) : '';
}

const chars = (s: string) => [...s].length;

/** A typed number, or the reason it is none. */
function numberOf(name: string, text: string, type: Scalar, range: { minimum: number | null; maximum: number | null }):
  { value: number } | { error: string } {
  const n = Number(text.trim());
  if (text.trim() === '' || !Number.isFinite(n)) return { error: `'${name}' must be a number` };
  if (type === 'integer' && !Number.isInteger(n)) return { error: `'${name}' must be a whole number` };
  if (range.minimum !== null && n < range.minimum) return { error: `'${name}' is below the minimum` };
  if (range.maximum !== null && n > range.maximum) return { error: `'${name}' is above the maximum` };
  return { value: n };
}

/** An array field's elements in the schema's order of choices, or one per non-empty line. */
function listOf(f: Field, v: FieldValue | undefined): { value: unknown[] } | { error: string } {
  if (f.choices) {
    const picked = Array.isArray(v) ? v : [];
    const out: unknown[] = [];
    for (const [i, c] of f.choices.entries()) if (picked.includes(String(i))) out.push(c.value);
    if (out.length !== picked.length) return { error: `'${f.name}' contains a value that is not allowed` };
    return { value: out };
  }
  const lines = (typeof v === 'string' ? v : '').split('\n').map((l) => l.trim()).filter((l) => l !== '');
  if (f.items === 'string') return { value: lines };
  const out: number[] = [];
  for (const l of lines) {
    const n = Number(l);
    if (!Number.isFinite(n)) return { error: `'${f.name}' holds “${l}”, which is not a number` };
    if (f.items === 'integer' && !Number.isInteger(n)) return { error: `'${f.name}' holds “${l}”, which is not a whole number` };
    out.push(n);
  }
  return { value: out };
}

/**
 * The answer's content from the form's values (texts as typed, checkboxes as booleans, a
 * choice as its index, a list as its picked indices or its lines), or the first reason it
 * cannot be sent. Empty optional fields are left out.
 */
export function buildContent(fields: Field[], values: Record<string, FieldValue>): { content: Record<string, unknown> } | { error: string } {
  const content: Record<string, unknown> = {};
  for (const f of fields) {
    const v = values[f.name];
    if (f.type === 'array') {
      const list = listOf(f, v);
      if ('error' in list) return list;
      if (list.value.length === 0) {
        if (f.required) return { error: `'${f.name}' is required` };
        continue;
      }
      if (f.minItems !== null && list.value.length < f.minItems) return { error: `'${f.name}' needs at least ${f.minItems}` };
      if (f.maxItems !== null && list.value.length > f.maxItems) return { error: `'${f.name}' takes at most ${f.maxItems}` };
      content[f.name] = list.value;
      continue;
    }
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
    const n = numberOf(f.name, text, f.type, f);
    if ('error' in n) return { error: n.error };
    content[f.name] = n.value;
  }
  return { content };
}
