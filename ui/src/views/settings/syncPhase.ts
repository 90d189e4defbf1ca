// Which of the setup screen's states a device is in.
import type { SyncSetupState } from '../../api/sync';

/** The five states the setup screen tells apart, and none when there is nowhere to sync to. */
export type SyncPhase = 'unavailable' | 'locked' | 'join' | 'offered' | 'declined' | 'active' | 'stopped';

export function syncPhase(s: SyncSetupState): SyncPhase {
  if (s.needs_passphrase) return 'locked';
  if (s.onboarded) return s.enabled ? 'active' : 'stopped';
  if (!s.container_available) return 'unavailable';
  if (s.group_exists) return 'join';
  return s.needs_onboarding ? 'offered' : 'declined';
}
