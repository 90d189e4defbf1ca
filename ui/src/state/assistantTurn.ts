// How a chat's chosen assistant shapes a turn: its own model answers, its system prompt (and its
// user prompt, when it has one) replace the chat's, and its id goes along so the program applies
// its preset, tools and skills and names it a participant of the conversation.
import type { ModelArgs, TurnSettingsArgs } from '../api/chat';
import type { Assistant } from '../api/assistants';
import type { Model, Provider } from '../api/types';
import { modelArgs } from './turnArgs';

export function assistantTurn(a: Assistant, model: Model, provider: Provider, settings: TurnSettingsArgs):
  ModelArgs & TurnSettingsArgs {
  return {
    ...modelArgs(model, provider),
    ...settings,
    // The model's row id goes only when no assistant is chosen: the assistant stands for it.
    modelDbId: null,
    assistantDbId: a.id,
    systemPrompt: a.system_prompt,
    userPrompt: a.user_prompt ?? settings.userPrompt,
  };
}
