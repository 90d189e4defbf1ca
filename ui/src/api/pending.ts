import { invoke } from '../bridge/bridge';

/**
 * The requests that still wait for the user's answer, each in the payload its announcement
 * carried ("permission-requested", "ask-user-requested", "mcp-elicitation-requested"), oldest
 * first: what a page that lost events shows again.
 */
export interface PendingRequests {
  permissions: Record<string, unknown>[];
  questions: Record<string, unknown>[];
  elicitations: Record<string, unknown>[];
}

export const listPendingRequests = () => invoke<PendingRequests>('list_pending_requests');

/** The conversations whose turn the back end still runs. */
export const listRunningGenerations = () => invoke<string[]>('list_running_generations');

/**
 * The error of each conversation whose last turn failed ({conversation id: the text its
 * "chat-error" carried}), until a new turn starts there, also after a restart: what a page that
 * starts, or lost that event, shows.
 */
export const listTurnFailures = () => invoke<Record<string, string>>('list_turn_failures');

/**
 * Why each call of the conversation ran without a question ({tool call id: reason}), as the
 * permission gate said when it let the call through ("tool-call-allowed").
 */
export const listToolCallReasons = (conversationId: string) =>
  invoke<Record<string, string>>('list_tool_call_reasons', { conversationId });

/** The error each saved reply of the conversation ended with ({message id: notice}). */
export const listReplyNotices = (conversationId: string) =>
  invoke<Record<string, string>>('list_reply_notices', { conversationId });
