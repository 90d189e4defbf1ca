import { invoke } from '../bridge/bridge';

/** Whether the conversation's calls are reviewed, and by which model, or why the user is asked instead. */
export interface AutoReviewStatus {
  resolution: 'judged' | 'ask';
  reason: string | null;
  cause: string | null;
  judge: string;
}
export const getAutoReviewStatus = (conversationId: string) =>
  invoke<AutoReviewStatus>('get_auto_review_status', { conversationId });

export const listAutoReviewMarkers = (conversationId: string) =>
  invoke<unknown[]>('list_auto_review_markers', { conversationId });

export interface RunAnywayArmed {
  toolName: string;
  subject: string;
  unsandboxed: boolean;
}
/** Lets the model's next identical call run; refused while a turn runs or once used. */
export const autoReviewRunAnyway = (conversationId: string, decisionId: string) =>
  invoke<RunAnywayArmed>('auto_review_run_anyway', { conversationId, decisionId });
