import { beforeEach, describe, expect, test, vi } from 'vitest';

// The settings table as the back end keeps it; a read may be held back by the test.
const backend = vi.hoisted(() => ({
  table: new Map<string, string>(),
  hold: null as Promise<void> | null,
  refuse: new Set<string>(),
}));
vi.mock('../api/settings', async (actual) => ({
  ...(await actual<typeof import('../api/settings')>()),
  getSetting: async (key: string) => {
    const value = backend.table.get(key) ?? null;
    if (backend.hold) await backend.hold;
    if (backend.refuse.has(key)) throw `cannot read ${key}`;
    return value;
  },
  setSetting: async (key: string, value: string) => void backend.table.set(key, value),
}));

import { events } from '../events/router';
import { DEFAULT_SETTINGS, readSettings, SETTINGS, type SettingName } from './settings';
import { settings } from './settings.svelte';

const settle = () => new Promise((r) => setTimeout(r, 0));

test.each<[SettingName, string | null, unknown]>([
  // Switches that are on until turned off: only the exact text "false" turns them off.
  ['renderSvgFigures', null, true], ['renderSvgFigures', 'false', false], ['renderSvgFigures', 'False', true],
  ['renderOpenuiBlocks', '', true], ['translationHistoryEnabled', 'false', false],
  // Marks set only by "true".
  ['onboardingComplete', null, false], ['onboardingComplete', 'true', true], ['onboardingComplete', 'TRUE', false],
  ['defaultPermissionMode', 'yolo', 'yolo'], ['defaultPermissionMode', 'Auto', 'ask'], ['defaultPermissionMode', null, 'ask'],
  ['webFetchMode', 'api', 'api'], ['webFetchMode', 'API', 'local'],
  ['webFetchLocalMethod', '', 'auto'], ['webFetchLocalMethod', 'headless', 'headless'],
  ['searchProvider', 'Bing', 'bing'], ['searchProvider', null, ''],
  ['frontendLogLevel', 'debug', 'debug'], ['frontendLogLevel', 'loud', 'info'],
  ['logMaxTotalMb', null, '50'],
  // The secondary language may be set to none, which is not the same as never set.
  ['translationSecondaryLanguage', '', ''], ['translationSecondaryLanguage', null, null],
  ['translationRecentLanguages', '["de","fr",3,"it","es","pt","nl"]', ['de', 'fr', 'it', 'es', 'pt']],
  ['translationRecentLanguages', 'not json', []],
  // Turned-down suggestions are all kept, however many.
  ['translationDismissedPrimarySuggestions', '["de","fr",3,"it","es","pt","nl"]', ['de', 'fr', 'it', 'es', 'pt', 'nl']],
  ['translationDismissedPrimarySuggestions', '{"de":1}', []],
  ['translationLastTarget', 'secondary', 'secondary'], ['translationLastTarget', 'left', 'primary'],
])('%s stored as %j reads as %j', (name, stored, expected) => {
  expect(readSettings((k) => (k === SETTINGS[name].key ? stored : null))[name]).toEqual(expected);
});

describe('the settings store', () => {
  beforeEach(async () => {
    backend.table.clear();
    backend.hold = null;
    backend.refuse.clear();
    await settings.load();
  });

  test('starts from the defaults and shows what a merge from another device brought', async () => {
    expect(settings.values).toEqual(DEFAULT_SETTINGS);
    backend.table.set('render_svg_figures', 'false');
    backend.table.set('aux_tiny_model_id', 'm1');
    events.dispatch('sync-merged', 3);
    await vi.waitFor(() => expect(settings.values.renderSvgFigures).toBe(false));
    expect(settings.values.auxTinyModelId).toBe('m1');
  });

  test('a write stores the text and shows it read by the same rule', async () => {
    await settings.set('searchProvider', 'DuckDuckGo');
    expect(backend.table.get('search_provider')).toBe('DuckDuckGo');
    expect(settings.values.searchProvider).toBe('duckduckgo');
    await settings.set('translationRecentLanguages', ['de', 'fr']);
    expect(backend.table.get('translation_recent_languages')).toBe('["de","fr"]');
  });

  test('a read that began before a write does not put the older value back', async () => {
    backend.table.set('render_openui_blocks', 'true');
    let release!: () => void;
    backend.hold = new Promise((r) => (release = r));
    const reading = settings.load();
    await settle();
    backend.hold = null;
    await settings.set('renderOpenuiBlocks', false);
    release();
    await reading;
    expect(settings.values.renderOpenuiBlocks).toBe(false);
  });

  test('a key that cannot be read keeps its value, and the others are read all the same', async () => {
    await settings.set('webFetchMode', 'api');
    backend.table.set('aux_vision_model_id', 'm2');
    backend.refuse.add('web_fetch_mode');
    await expect(settings.load()).rejects.toBe('cannot read web_fetch_mode');
    expect(settings.values.webFetchMode).toBe('api');
    expect(settings.values.auxVisionModelId).toBe('m2');
  });
});
