// The agent's settings that live outside the settings table: bash environment, sandbox,
// remembered permission grants, and which web-fetch helpers are on this machine.
import { invoke } from '../bridge/bridge';

export interface BashEnvironment {
  /** Always passed to the sandbox; shown, not editable. */
  allowlist: string[];
  passthrough: string[];
  suggestions: string[];
}
export const getBashEnvironment = () => invoke<BashEnvironment>('get_bash_environment');
export const setBashEnvironment = (passthrough: string[]) =>
  invoke<BashEnvironment>('set_bash_environment', { passthrough });

export interface SandboxStatus {
  available: boolean;
  backend: string | null;
}
export const getSandboxStatus = () => invoke<SandboxStatus>('get_sandbox_status');

export const countPermissionGrants = () => invoke<number>('count_permission_grants');
export const clearPermissionGrants = () => invoke<number>('clear_permission_grants');

export interface SearchProvider {
  id: string;
  name: string;
  is_default: boolean;
}
export const getSearchProviders = () => invoke<SearchProvider[]>('get_search_providers');
export const isChromeAvailable = () => invoke<boolean>('is_chrome_available');
export const isObscuraAvailable = () => invoke<boolean>('is_obscura_available');
