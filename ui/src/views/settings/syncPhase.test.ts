import { expect, test } from 'vitest';
import type { SyncSetupState } from '../../api/sync';
import { syncPhase } from './syncPhase';

const base: SyncSetupState = {
  enabled: false, onboarded: false, needs_onboarding: true, needs_passphrase: false, container_available: true,
  group_exists: false, engine_active: false, last_pass_error: null,
};

test.each([
  [{}, 'offered'],
  [{ needs_onboarding: false }, 'declined'],
  [{ group_exists: true }, 'join'],
  [{ container_available: false }, 'unavailable'],
  [{ onboarded: true, enabled: true, needs_onboarding: false }, 'active'],
  [{ onboarded: true, enabled: false, needs_onboarding: false }, 'stopped'],
  // A group whose key this device lacks is locked whatever else holds.
  [{ onboarded: true, enabled: true, group_exists: true, needs_passphrase: true }, 'locked'],
  [{ group_exists: true, needs_passphrase: true }, 'locked'],
])('%j is %s', (patch, phase) => {
  expect(syncPhase({ ...base, ...patch })).toBe(phase);
});
