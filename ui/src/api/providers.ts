import { invoke } from '../bridge/bridge';
import type { ConnectionTestResult, Model, ModelCapabilities, ModelInfo, Provider } from './types';

export interface ProviderRequest {
  name: string;
  provider_type: string;
  api_key: string | null;
  base_url: string | null;
  api_style: string | null;
  description?: string | null;
  is_enabled?: boolean | null;
}

export const listProviders = () => invoke<Provider[]>('list_providers');
export const createProvider = (req: ProviderRequest) => invoke<Provider>('create_provider', { req });
export const listAllModels = () => invoke<Model[]>('list_all_models');
export const createModel = (req: { name: string; provider_id: string; model_id: string }) =>
  invoke<Model>('create_model', { req });
export const getModelCapabilities = (providerType: string, modelId: string) =>
  invoke<ModelCapabilities>('get_model_capabilities', { providerType, modelId });

export interface ConnectionArgs {
  providerType: string;
  apiKey: string | null;
  baseUrl: string | null;
  apiStyle: string | null;
}

/** What the connection commands take from a provider form's fields: blanks as none. */
export function connectionOf(providerType: string, apiKey: string, baseUrl: string, apiStyles: string[], apiStyle: string): ConnectionArgs {
  return {
    providerType,
    apiKey: apiKey.trim() || null,
    baseUrl: baseUrl.trim() || null,
    apiStyle: apiStyles.length ? apiStyle : null,
  };
}

export const checkProviderApi = (c: ConnectionArgs, modelId: string) =>
  invoke<ConnectionTestResult>('check_provider_api', { ...c, modelId });

// The keyless local servers take a placeholder key when none was typed.
const KEYLESS_LOCAL = new Set(['lmstudio', 'gpustack', 'ovms']);
export const OLLAMA_DEFAULT_URL = 'http://127.0.0.1:11434';

/** Which list command serves a provider type, and with which arguments. */
export function modelListCall(c: ConnectionArgs): { command: string; args: Record<string, unknown> } {
  const key = c.apiKey ?? '';
  switch (c.providerType) {
    case 'openai':
      return { command: 'fetch_openai_models', args: { apiKey: key, baseUrl: c.baseUrl } };
    case 'openrouter':
      return { command: 'fetch_openrouter_models', args: { apiKey: key, baseUrl: c.baseUrl } };
    case 'ollama':
      return { command: 'fetch_ollama_models', args: { baseUrl: c.baseUrl || OLLAMA_DEFAULT_URL } };
    case 'anthropic':
    case 'custom_anthropic':
      return { command: 'fetch_anthropic_models', args: { apiKey: key, baseUrl: c.baseUrl } };
    case 'custom_openai':
      return {
        command: 'fetch_provider_models',
        args: { providerType: 'openai', apiKey: key, baseUrl: c.baseUrl ?? '' },
      };
    default:
      return {
        command: 'fetch_provider_models',
        args: {
          providerType: c.providerType,
          apiKey: KEYLESS_LOCAL.has(c.providerType) && !key ? 'no-key' : key,
          baseUrl: c.baseUrl ?? '',
        },
      };
  }
}

export function fetchModelList(c: ConnectionArgs): Promise<ModelInfo[]> {
  const { command, args } = modelListCall(c);
  return invoke<ModelInfo[]>(command, args);
}

// The settings screen's provider and model edits.
export const updateProvider = (id: string, req: ProviderRequest) => invoke<Provider>('update_provider', { id, req });
export const deleteProvider = (id: string) => invoke<null>('delete_provider', { id });
export interface ModelRequest {
  name: string;
  provider_id: string;
  model_id: string;
  description?: string | null;
  is_starred?: boolean;
}
export const updateModel = (id: string, req: ModelRequest) => invoke<Model>('update_model', { id, req });
export const deleteModel = (id: string) => invoke<null>('delete_model', { id });

export interface CapabilitiesCacheInfo {
  entry_count: number;
  last_updated: string | null;
  source: 'models_dev' | 'bundled' | 'none';
}
export const getCapabilitiesCacheInfo = () => invoke<CapabilitiesCacheInfo>('get_capabilities_cache_info');
export const refreshCapabilitiesCache = () => invoke<number>('refresh_capabilities_cache');

export interface VisionFallbackStatus {
  available: boolean;
  provider_type: string | null;
  model_id: string | null;
}
export const getVisionFallbackStatus = () => invoke<VisionFallbackStatus>('get_vision_fallback_status');
