import { invoke } from '../bridge/bridge';
import type { Decision } from '../state/cards';

/** True when a card was still waiting for this answer. */
export function resolvePermission(requestId: string, decision: Decision, remember = false): Promise<boolean> {
  return invoke<boolean>('resolve_permission', { request: { requestId, decision, remember } });
}
