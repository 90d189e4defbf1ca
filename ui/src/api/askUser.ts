import { invoke } from '../bridge/bridge';

export interface AskUserAnswer {
  question_id: string;
  selected: string[];
  text: string | null;
}
export type AskUserAction = 'submit' | 'discuss' | 'decline';

/** True when the question was still waiting for this answer. */
export function resolveAskUser(requestId: string, action: AskUserAction, answers: AskUserAnswer[] = []): Promise<boolean> {
  return invoke<boolean>('resolve_ask_user', { requestId, action, answers });
}
