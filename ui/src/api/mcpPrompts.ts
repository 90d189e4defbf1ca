import { invoke } from '../bridge/bridge';

export interface McpPromptArgument {
  name: string;
  title: string | null;
  description: string | null;
  required: boolean;
}

export interface McpPrompt {
  name: string;
  title: string | null;
  description: string | null;
  arguments: McpPromptArgument[];
}

export interface McpServerPrompts {
  server_id: string;
  server_name: string;
  prompts: McpPrompt[];
}

/** The prompts of the given enabled servers; a server that cannot answer is left out. */
export const listMcpPrompts = (serverIds: string[]) => invoke<McpServerPrompts[]>('list_mcp_prompts', { serverIds });
/** The prompt's messages as one text, its arguments filled in. */
export const getMcpPrompt = (serverId: string, name: string, args: Record<string, string>) =>
  invoke<string>('get_mcp_prompt', { serverId, name, arguments: args });
