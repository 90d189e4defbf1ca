import { invoke } from '../bridge/bridge';

export const getSetting = (key: string) => invoke<string | null>('get_setting', { key });
export const setSetting = (key: string, value: string) => invoke<null>('set_setting', { key, value });
export const isKeychainAvailable = () => invoke<boolean>('is_keychain_available');

/** Keys that only the interface gives a meaning. */
export const ONBOARDING_COMPLETE = 'onboarding_complete';
export const FRONTEND_LOG_LEVEL = 'log_level_frontend';
