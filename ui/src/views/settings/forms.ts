// The checks the settings forms run as the user types. Each answers the text to show, or null.
import type { PresetFields } from '../../api/presets';
import { SAMPLING } from '../../state/sampling';

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

/** An optional number field: blank is none; anything else must be a plain decimal number. */
export function optionalNumber(text: string, label: string, o: { integer?: boolean } = {}): Parsed<number | null> {
  const t = text.trim();
  if (!t) return { ok: true, value: null };
  const pattern = o.integer ? /^-?\d+$/ : /^-?(\d+(\.\d*)?|\.\d+)$/;
  if (!pattern.test(t)) {
    return { ok: false, error: `${label} must be ${o.integer ? 'a whole number' : 'a number'}.` };
  }
  const value = Number(t);
  if (o.integer && !Number.isSafeInteger(value)) return { ok: false, error: `${label} is too large.` };
  return { ok: true, value };
}

export interface PresetDraft {
  name: string;
  description: string;
  temperature: string;
  max_tokens: string;
  top_p: string;
  frequency_penalty: string;
  presence_penalty: string;
  additional_params: string;
}

export const emptyPresetDraft = (): PresetDraft => ({
  name: '', description: '', temperature: '', max_tokens: '', top_p: '',
  frequency_penalty: '', presence_penalty: '', additional_params: '',
});

/** The request of a preset form, or the first field's complaint keyed by the field. */
export function readPresetDraft(d: PresetDraft): { fields: PresetFields | null; errors: Partial<Record<keyof PresetDraft, string>> } {
  const errors: Partial<Record<keyof PresetDraft, string>> = {};
  if (!d.name.trim()) errors.name = 'A preset needs a name.';
  const numbers = {} as Record<(typeof SAMPLING)[number]['key'], number | null>;
  for (const p of SAMPLING) {
    const r = optionalNumber(d[p.key], p.label, { integer: p.whole });
    if (!r.ok) errors[p.key] = r.error;
    numbers[p.key] = r.ok ? r.value : null;
  }
  let additional_params: unknown = null;
  if (d.additional_params.trim()) {
    try {
      additional_params = JSON.parse(d.additional_params);
      if (additional_params === null || typeof additional_params !== 'object' || Array.isArray(additional_params)) {
        errors.additional_params = 'Further parameters must be a JSON object.';
      }
    } catch {
      errors.additional_params = 'Further parameters are not valid JSON.';
    }
  }
  if (Object.keys(errors).length) return { fields: null, errors };
  return {
    fields: {
      name: d.name.trim(),
      description: d.description.trim() || null,
      ...numbers, additional_params,
    },
    errors,
  };
}

/** A URL field that must name an http or https address. */
export function httpUrlError(text: string, required: boolean): string | null {
  const t = text.trim();
  if (!t) return required ? 'This service needs a base URL.' : null;
  try {
    const u = new URL(t);
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return 'The address must start with http:// or https://.';
    return null;
  } catch {
    return 'This is not a valid address.';
  }
}

/**
 * A provider form's key: a service that needs one may not be left blank. A server of the
 * user's own (`needsKey` false) may take none: left blank, no key is sent, and none asked of it.
 */
export function apiKeyError(needsKey: boolean, key: string): string | null {
  return needsKey && !key.trim() ? 'This service needs an API key.' : null;
}

/** `NAME=value` lines (environment, headers) into a map; the first bad line's complaint. */
export function parsePairs(text: string, sep: '=' | ':'): Parsed<Record<string, string>> {
  const out: Record<string, string> = {};
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (!line) continue;
    const at = line.indexOf(sep);
    const name = at > 0 ? line.slice(0, at).trim() : '';
    if (!name) return { ok: false, error: `Line ${i + 1}: write it as NAME${sep === '=' ? '=' : ': '}value.` };
    out[name] = line.slice(at + 1).trim();
  }
  return { ok: true, value: out };
}

/** Command-line arguments, one per line, so spaces inside an argument need no quoting. */
export const parseArgs = (text: string): string[] => text.split('\n').map((s) => s.trim()).filter(Boolean);

/** A new skill's folder name: one plain name inside the skills folder. */
export function skillFolderError(text: string): string | null {
  const t = text.trim();
  if (!t) return 'A skill needs a folder name.';
  if (t.startsWith('.')) return 'The name may not start with a dot.';
  if (/[/\\\0]/.test(t)) return 'The name may not hold a slash or a backslash.';
  if (/^[A-Za-z]:/.test(t)) return 'The name may not start with a drive letter and a colon.';
  return null;
}

/** The SKILL.md a new skill starts with. */
export const skillTemplate = (name: string, description: string): string =>
  `---\nname: ${name}\ndescription: ${description || 'What this skill is for, and when to use it.'}\n---\n\n# ${name}\n\nSteps the agent follows when it uses this skill.\n`;
