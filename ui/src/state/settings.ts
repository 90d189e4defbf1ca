// Every settings key the page reads, with its type and the one rule for a value that is missing
// or not accepted. The back end keeps every value as text and checks nothing; what a text means
// is decided here, once, for every reader of the key.
import { BACKEND_LOG_LEVEL, LOG_MAX_TOTAL_MB } from '../api/logs';
import { FRONTEND_LOG_LEVEL, ONBOARDING_COMPLETE } from '../api/settings';
import { TRANSLATION_KEYS } from '../api/translation';
import { parseLevel, type Level } from '../lib/log';

export interface Setting<T> {
  key: string;
  read: (stored: string | null) => T;
  write: (value: T) => string;
}

/** A switch that is on unless it says "false" exactly. */
const onUnlessFalse = (key: string): Setting<boolean> =>
  ({ key, read: (v) => v !== 'false', write: (v) => (v ? 'true' : 'false') });
/** A mark that is set only by "true" exactly. */
const setByTrue = (key: string): Setting<boolean> =>
  ({ key, read: (v) => v === 'true', write: (v) => (v ? 'true' : 'false') });
/** A text; missing (or empty, with `emptyIsMissing`) gives `fallback`. */
const text = (key: string, fallback = '', emptyIsMissing = false): Setting<string> =>
  ({ key, read: (v) => (v === null || (emptyIsMissing && v === '') ? fallback : v), write: (v) => v });
/** A text that may be absent, told apart from the empty text. */
const optionalText = (key: string): Setting<string | null> => ({ key, read: (v) => v, write: (v) => v ?? '' });
/** One of `values` exactly; anything else gives the first. */
const oneOf = <T extends string>(key: string, values: readonly T[]): Setting<T> =>
  ({ key, read: (v) => (values.includes(v as T) ? (v as T) : values[0]), write: (v) => v });
const level = (key: string): Setting<Level> => ({ key, read: parseLevel, write: (v) => v });

export const RECENT_LIMIT = 5;

/** A stored JSON array of language codes: its texts, at most `limit`; anything else none. */
function readCodes(stored: string | null, limit = Infinity): string[] {
  try {
    const v: unknown = JSON.parse(stored ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string').slice(0, limit) : [];
  } catch {
    return [];
  }
}

/** The recently used languages: at most five. */
export const readRecent = (stored: string | null): string[] => readCodes(stored, RECENT_LIMIT);

export const SETTINGS = {
  onboardingComplete: setByTrue(ONBOARDING_COMPLETE),
  frontendLogLevel: level(FRONTEND_LOG_LEVEL),
  backendLogLevel: level(BACKEND_LOG_LEVEL),
  // The cap as the user typed it; the back end applies its own reading of the text.
  logMaxTotalMb: text(LOG_MAX_TOTAL_MB, '50'),
  defaultPermissionMode: oneOf('default_permission_mode', ['ask', 'auto', 'yolo'] as const),
  renderSvgFigures: onUnlessFalse('render_svg_figures'),
  renderOpenuiBlocks: onUnlessFalse('render_openui_blocks'),
  webFetchMode: oneOf('web_fetch_mode', ['local', 'api'] as const),
  webFetchLocalMethod: text('web_fetch_local_method', 'auto', true),
  /** The engine's id in lower case, as the back end compares it; empty when none is chosen. */
  searchProvider: { key: 'search_provider', read: (v) => (v ?? '').toLowerCase(), write: (v) => v } as Setting<string>,
  /** Answered masked by the back end; writing the masked form back keeps the stored key. */
  jinaApiKey: text('jina_api_key'),
  auxTinyModelId: text('aux_tiny_model_id'),
  auxVisionModelId: text('aux_vision_model_id'),
  autoReviewModelId: text('auto_review_model_id'),
  translationHistoryEnabled: onUnlessFalse(TRANSLATION_KEYS.historyEnabled),
  translationPrimaryLanguage: optionalText(TRANSLATION_KEYS.primary),
  translationSecondaryLanguage: optionalText(TRANSLATION_KEYS.secondary),
  translationLanguagesSetByUser: setByTrue(TRANSLATION_KEYS.setByUser),
  translationRecentLanguages: { key: TRANSLATION_KEYS.recent, read: readRecent, write: JSON.stringify } as Setting<string[]>,
  translationLastTarget: oneOf(TRANSLATION_KEYS.lastTarget, ['primary', 'secondary'] as const),
  translationDefaultsHintDismissed: setByTrue(TRANSLATION_KEYS.hintDismissed),
  translationDismissedPrimarySuggestions:
    { key: TRANSLATION_KEYS.dismissedSuggestions, read: (v) => readCodes(v), write: JSON.stringify } as Setting<string[]>,
};

export type SettingName = keyof typeof SETTINGS;
export type SettingValues = { [K in SettingName]: ReturnType<(typeof SETTINGS)[K]['read']> };
export const SETTING_NAMES = Object.keys(SETTINGS) as SettingName[];

/** The value of each setting from the stored texts; `stored` answers null for a missing key. */
export function readSettings(stored: (key: string) => string | null): SettingValues {
  return Object.fromEntries(SETTING_NAMES.map((n) => [n, SETTINGS[n].read(stored(SETTINGS[n].key))])) as SettingValues;
}

/** What every setting is before anything was read, or when its key is missing. */
export const DEFAULT_SETTINGS: SettingValues = readSettings(() => null);
