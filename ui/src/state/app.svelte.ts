// What the whole page shares: first-run state, the models on offer and the one new chats start
// with (each chat keeps its own: see conversation.svelte.ts).
import { getSelfUser } from '../api/about';
import * as providersApi from '../api/providers';
import * as settingsApi from '../api/settings';
import { describe, log } from '../lib/log';
import { settings } from './settings.svelte';
import type { Model, ModelCapabilities, Provider } from '../api/types';

const MODEL_KEY = 'quillmere.model';
const CHAT_KEY = 'quillmere.chat';

class AppState {
  keychainAvailable = $state<boolean | null>(null);
  onboardingComplete = $state<boolean | null>(null);
  providers = $state<Provider[]>([]);
  /** The models on offer: live, at an enabled provider. */
  models = $state<Model[]>([]);
  /** Every model row, deleted ones too, by which saved replies name who wrote them. */
  allModels = $state<Model[]>([]);
  selectedModelId = $state<string | null>(localStorage.getItem(MODEL_KEY));
  capabilities = $state<Record<string, ModelCapabilities>>({});
  notice = $state<string | null>(null);
  /** The id of this device's user, whom a chat's members leave out; null until known. */
  selfUserId = $state<string | null>(null);

  async loadFirstRun(): Promise<void> {
    // Only the onboarding mark decides whether the page can start; any other key that cannot
    // be read keeps its default.
    const [keychain] = await Promise.all([
      settingsApi.isKeychainAvailable(),
      settings.load().catch((e) => {
        log('warn', 'settings: ' + describe(e));
        return settings.load(['onboardingComplete']);
      }),
    ]);
    this.keychainAvailable = keychain;
    this.onboardingComplete = settings.values.onboardingComplete;
    void this.loadSelfUser().catch((e) => log('warn', 'self user: ' + describe(e)));
  }

  /** Asked once; a failed read leaves it unknown and is asked again by the next caller. */
  async loadSelfUser(): Promise<string> {
    if (this.selfUserId !== null) return this.selfUserId;
    const u = await getSelfUser();
    this.selfUserId = u?.id ?? '';
    return this.selfUserId;
  }

  /** Ends the first run; with `modelId`, the model set up in it, which new chats then start with. */
  async finishOnboarding(modelId: string | null = null): Promise<void> {
    if (modelId && this.models.some((m) => m.id === modelId)) this.selectModel(modelId);
    await settings.set('onboardingComplete', true);
    this.onboardingComplete = true;
  }

  async loadModels(): Promise<void> {
    const [providers, models] = await Promise.all([
      providersApi.listProviders(),
      providersApi.listAllModels(),
    ]);
    this.providers = providers;
    this.allModels = models;
    const enabled = new Set(providers.filter((p) => p.is_enabled).map((p) => p.id));
    this.models = models.filter((m) => !m.is_deleted && enabled.has(m.provider_id));
    if (!this.models.some((m) => m.id === this.selectedModelId)) {
      this.selectModel(this.models[0]?.id ?? null);
    }
    for (const m of this.models) void this.loadCapabilities(m);
  }

  private async loadCapabilities(m: Model): Promise<void> {
    const p = this.providerOf(m);
    if (!p || this.capabilities[m.id]) return;
    try {
      this.capabilities[m.id] = await providersApi.getModelCapabilities(p.provider_type, m.model_id);
    } catch {
      // A model the catalogue does not know shows no badges.
    }
  }

  selectModel(id: string | null): void {
    this.selectedModelId = id;
    if (id) localStorage.setItem(MODEL_KEY, id);
    else localStorage.removeItem(MODEL_KEY);
  }

  /** Keeps which chat is shown, so that a reload opens it again; none as New chat. */
  rememberChat(id: string | null): void {
    try {
      if (id) localStorage.setItem(CHAT_KEY, id);
      else localStorage.removeItem(CHAT_KEY);
    } catch {
      // Without the page's storage a reload opens New chat.
    }
  }

  /** The chat to open as the page starts: the one shown when it was left, while it is still there. */
  chatToReopen(chats: { id: string }[]): string | null {
    let id: string | null = null;
    try {
      id = localStorage.getItem(CHAT_KEY);
    } catch {
      return null;
    }
    return id && chats.some((c) => c.id === id) ? id : null;
  }

  providerOf(m: Model): Provider | undefined {
    return this.providers.find((p) => p.id === m.provider_id);
  }

  get selectedModel(): Model | null {
    return this.models.find((m) => m.id === this.selectedModelId) ?? null;
  }
}

export const app = new AppState();
