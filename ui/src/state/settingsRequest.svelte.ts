// A request from elsewhere in the page to open the settings at a section: the call to action of
// a page without models opens the providers with the add form ready. The screen that owns the
// settings listens; the providers section takes the form request when it shows.

export interface SettingsRequest {
  tab: string;
  addProvider: boolean;
}

const listeners = new Set<(r: SettingsRequest) => void>();
let pendingAdd = false;

/** Opens the provider settings with the form for a new provider. */
export function openProviderSetup(): void {
  pendingAdd = true;
  const r = { tab: 'providers', addProvider: true };
  for (const f of listeners) f(r);
}

/** Calls `f` on each request (the page opens its settings on it); answers the unsubscribe. */
export function onSettingsRequest(f: (r: SettingsRequest) => void): () => void {
  listeners.add(f);
  return () => listeners.delete(f);
}

/** Whether an add form was asked for and not yet shown; asking clears it. */
export function takeAddProvider(): boolean {
  const p = pendingAdd;
  pendingAdd = false;
  return p;
}
