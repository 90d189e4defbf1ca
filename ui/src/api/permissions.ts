import { invoke } from '../bridge/bridge';

/** The answers a permission card offers. */
export type Decision = 'allow-once' | 'allow-session' | 'deny' | 'retry-unsandboxed' | 'allow-network-session';

/** True when a card was still waiting for this answer. */
export function resolvePermission(requestId: string, decision: Decision, remember = false): Promise<boolean> {
  return invoke<boolean>('resolve_permission', { request: { requestId, decision, remember } });
}
