import { invoke } from '../bridge/bridge';

export interface SyncSetupState {
  enabled: boolean;
  onboarded: boolean;
  needs_onboarding: boolean;
  needs_passphrase: boolean;
  container_available: boolean;
  group_exists: boolean;
  engine_active: boolean;
  last_pass_error: string | null;
}

export interface SyncPassResult {
  enabled: boolean;
  action: string;
  rows_merged: number;
  republished: boolean;
}

/** What unlock_sync refuses with. */
export interface SyncCommandError {
  code: 'wrongPassphrase' | 'corruptData' | 'failed';
  message: string;
}

export const getSyncSetupState = () => invoke<SyncSetupState>('get_sync_setup_state');
export const startSyncOnboarding = () => invoke<{ passphrase: string }>('start_sync_onboarding');
export const completeSyncOnboarding = (passphrase: string) =>
  invoke<SyncSetupState>('complete_sync_onboarding', { passphrase });
export const declineSyncOnboarding = () => invoke<SyncSetupState>('decline_sync_onboarding');
export const tryJoinSync = () => invoke<SyncSetupState>('try_join_sync');
export const unlockSync = (passphrase: string) => invoke<SyncSetupState>('unlock_sync', { passphrase });
export const enableSync = () => invoke<SyncSetupState>('enable_sync');
export const disableSync = (deleteCloudData: boolean) => invoke<string>('disable_sync', { deleteCloudData });
export const syncNow = () => invoke<SyncPassResult>('sync_now');
/** Publishes this device's state again, whether or not it changed, then runs a pass. */
export const forceSyncPublish = () => invoke<SyncPassResult>('force_sync_publish');
