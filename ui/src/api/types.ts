// Records as the back end answers them: snake_case keys, null for a missing value.

export interface Conversation {
  id: string;
  title: string;
  created_at: string;
  updated_at: string;
  active_message_id?: string;
  last_message?: string;
}

export interface Message {
  id: string;
  conversation_id: string | null;
  parent_id: string | null;
  sender_type: string;
  sender_id: string | null;
  content: string;
  tokens: number | null;
  created_at: string;
}

/** A row of a conversation's participants: the user, or an assistant or model used in it. */
export interface ConversationParticipant {
  id: string;
  conversation_id: string;
  participant_type: string;
  participant_id: string | null;
  /** The participant's own name; null: the name of the row it names. */
  display_name: string | null;
  role: string;
  status: string;
  joined_at: string;
  left_at: string | null;
  last_read_at: string | null;
  metadata: string | null;
}

/** One shown member of a conversation, with the name and avatar the back end settled. */
export interface ParticipantSummary {
  participant_type: string;
  participant_id: string | null;
  display_name: string;
  avatar_type: string;
  avatar_bg: string | null;
  avatar_text: string | null;
  avatar_image_path: string | null;
  avatar_image_url: string | null;
}

export interface SiblingGroup {
  parent_id: string | null;
  message_ids: string[];
}

export interface Provider {
  id: string;
  name: string;
  provider_type: string;
  /** Always the masked form: sending it back means "the stored key". */
  api_key: string | null;
  base_url: string | null;
  api_style: string | null;
  description: string | null;
  is_enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface Model {
  id: string;
  name: string;
  provider_id: string;
  model_id: string;
  description: string | null;
  is_starred: boolean;
  /** list_all_models also answers deleted rows; only live ones are offered. */
  is_deleted: boolean;
  created_at: string;
  updated_at: string;
}

export interface ModelInfo {
  id: string;
  name: string;
  description: string | null;
  context_length: number | null;
}

export interface ConnectionTestResult {
  success: boolean;
  latency_ms: number;
  error: string | null;
}

export interface ParameterOverrides {
  temperature?: number | null;
  max_tokens?: number | null;
  top_p?: number | null;
  frequency_penalty?: number | null;
  presence_penalty?: number | null;
}

export interface ConversationSettings {
  conversation_id: string;
  use_provider_defaults: boolean;
  use_custom_parameters: boolean;
  parameter_overrides: ParameterOverrides;
  context_message_count: number | null;
  selected_preset_id: string | null;
  system_prompt_mode: 'none' | 'existing' | 'custom';
  selected_system_prompt_id: string | null;
  custom_system_prompt: string | null;
  user_prompt_mode: 'none' | 'existing' | 'custom';
  selected_user_prompt_id: string | null;
  custom_user_prompt: string | null;
  enabled_mcp_server_ids: string[];
  enabled_skill_ids: string[];
  working_directory?: string;
  permission_mode: 'ask' | 'auto' | 'yolo';
}

export interface ThinkingStepRecord {
  type: 'thinking';
  id: string;
  content: string;
  display_order: number;
}
export interface ToolCallRecord {
  type: 'tool_call';
  id: string;
  call_id: string | null;
  tool_name: string;
  tool_input: string | null;
  tool_output: string | null;
  status: string;
  error: string | null;
  display_order: number;
}
export interface ContentBlockRecord {
  type: 'content_block';
  id: string;
  content: string;
  display_order: number;
}
export type ProcessStep =
  | ThinkingStepRecord
  | ToolCallRecord
  | ContentBlockRecord
  | { type: 'search_decision' | 'code_execution'; id: string; display_order: number };

export interface MessageResources {
  attachments: unknown[];
  contexts: unknown[];
  steps: ProcessStep[];
}

export interface MessageSearchHit {
  message_id: string;
  conversation_id: string;
  conversation_title: string | null;
  sender_type: string;
  content_snippet: string;
  created_at: string;
}

export interface ConversationSearchHit {
  id: string;
  title: string;
  updated_at: string;
  last_message: string | null;
}

export interface ChatSearchResults {
  messages: MessageSearchHit[];
  conversations: ConversationSearchHit[];
  total_message_count: number;
  search_time_ms: number;
}

export interface ModelCapabilities {
  supports_tool_use: boolean | null;
  supports_vision: boolean | null;
  supports_image_generation: boolean | null;
  supports_reasoning: boolean | null;
  max_context_length: number | null;
  max_output_length: number | null;
}
