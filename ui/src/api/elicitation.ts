import { invoke } from '../bridge/bridge';

export type ElicitationAction = 'accept' | 'decline' | 'cancel';

/** True when the server's request was still waiting; `content` goes with "accept" only. */
export function resolveMcpElicitation(requestId: string, action: ElicitationAction, content?: Record<string, unknown>) {
  return invoke<boolean>('resolve_mcp_elicitation', { requestId, action, ...(content ? { content } : {}) });
}
