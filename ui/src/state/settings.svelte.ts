// The settings as every reader in the page sees them, typed by the catalogue of settings.ts. Read
// at start, again after a sync merged other devices' changes, and after a command that writes a
// key itself; the page's own writes go through here and are shown at once.
import * as api from '../api/settings';
import { events } from '../events/router';
import { describe, log } from '../lib/log';
import { DEFAULT_SETTINGS, SETTING_NAMES, SETTINGS, type SettingName, type SettingValues } from './settings';

class Settings {
  values = $state<SettingValues>({ ...DEFAULT_SETTINGS });
  // Each key's writes so far: a read that began before a write does not put the older text back.
  private written: Partial<Record<SettingName, number>> = {};

  constructor() {
    events.on('sync-merged', () => {
      this.load().catch((e) => log('warn', 'settings after sync: ' + describe(e)));
    });
  }

  /**
   * Reads the named settings (all by default). A key that cannot be read keeps its value; the
   * first such failure is thrown once the others are in.
   */
  async load(names: readonly SettingName[] = SETTING_NAMES): Promise<void> {
    const before = names.map((n) => this.written[n] ?? 0);
    const read = await Promise.allSettled(names.map((n) => api.getSetting(SETTINGS[n].key)));
    const next: Record<string, unknown> = { ...this.values };
    let failure: { reason: unknown } | null = null;
    read.forEach((r, i) => {
      const n = names[i];
      if (r.status === 'rejected') failure ??= { reason: r.reason };
      else if ((this.written[n] ?? 0) === before[i]) next[n] = SETTINGS[n].read(r.value);
    });
    this.values = next as SettingValues;
    if (failure) throw (failure as { reason: unknown }).reason;
  }

  /** Stores one setting; the value shown is the stored text read back by the same rule. */
  async set<K extends SettingName>(name: K, value: SettingValues[K]): Promise<void> {
    const def = SETTINGS[name] as unknown as { key: string; write: (v: SettingValues[K]) => string; read: (s: string) => SettingValues[K] };
    const stored = def.write(value);
    await api.setSetting(def.key, stored);
    this.written[name] = (this.written[name] ?? 0) + 1;
    this.values = { ...this.values, [name]: def.read(stored) };
  }
}

export const settings = new Settings();
