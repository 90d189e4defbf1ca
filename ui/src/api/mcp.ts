import { invoke } from '../bridge/bridge';

/** The server's configuration as the create and update commands take it. */
export interface McpServerConfig {
  transport: 'stdio' | 'http';
  command?: string;
  args?: string[];
  env?: Record<string, string>;
  cwd?: string;
  auth_type?: 'none' | 'oauth' | 'bearer';
  headers?: Record<string, string>;
  tool_call_timeout_secs?: number;
  reset_timeout_on_progress?: boolean;
  max_tool_call_duration_secs?: number;
  /** Whether the read-only and destructive hints the server gives its tools are believed. */
  trust_annotations?: boolean;
  prefer_2026_protocol?: boolean;
}

export interface McpServerRecord {
  id: string;
  name: string;
  type: string;
  endpoint: string | null;
  /** The stored configuration as JSON text, environment and header values masked. */
  config: string | null;
  description: string | null;
  is_enabled: boolean;
  created_at: string;
  updated_at: string;
}

export interface McpToolSummary {
  name: string;
  description: string | null;
}

export interface McpServerInput {
  name: string;
  endpoint: string | null;
  description: string | null;
  config: McpServerConfig;
}

export const listMcpServers = () => invoke<McpServerRecord[]>('list_mcp_servers');
export const createMcpServer = (s: McpServerInput) => invoke<McpServerRecord>('create_mcp_server', { ...s });
export const updateMcpServer = (id: string, s: McpServerInput & { isEnabled?: boolean }) =>
  invoke<McpServerRecord>('update_mcp_server', { id, ...s });
export const deleteMcpServer = (id: string) => invoke<null>('delete_mcp_server', { id });
export const toggleMcpServer = (id: string) => invoke<McpServerRecord>('toggle_mcp_server', { id });
export const setAllMcpEnabled = (enabled: boolean) =>
  invoke<unknown>('set_all_tools_enabled', { toolType: 'mcp', enabled });
/** A server a conversation has switched on, and whether a connection to it is held now. */
export interface ConversationMcpServer extends McpServerRecord {
  connected?: boolean;
}
/** The servers a conversation has switched on (its stored list; built-in tool rows too when it has none). */
export const getConversationMcpServers = (conversationId: string) =>
  invoke<ConversationMcpServer[]>('get_conversation_mcp_servers', { conversationId });
/** Ends the server's live connection, which every chat shares; its next use connects again. */
export const disconnectMcpServer = (id: string) => invoke<null>('disconnect_mcp_server', { id });
export const listMcpServerTools = (id: string) => invoke<McpToolSummary[]>('list_mcp_server_tools', { id });
export const testMcpConnection = (endpoint: string) => invoke<McpToolSummary[]>('test_mcp_connection', { endpoint });
/** `id`: the stored server being edited, whose masked values then stand for its stored ones. */
export const testMcpStdioConnection = (config: McpServerConfig, id?: string) =>
  invoke<McpToolSummary[]>('test_mcp_stdio_connection', id ? { config, id } : { config });
export const setMcpBearerToken = (serverId: string, token: string) =>
  invoke<unknown>('set_mcp_bearer_token', { serverId, token });
export const checkMcpOauthStatus = (serverId: string) =>
  invoke<{ is_authorized: boolean; token_expires_at: string | null }>('check_mcp_oauth_status', { serverId });
export const revokeMcpOauth = (serverId: string) => invoke<null>('revoke_mcp_oauth', { serverId });

export interface McpProbe {
  status: 'ok' | 'needs_oauth' | 'error';
  error: string | null;
}
export const probeMcpEndpoint = (serverId: string) => invoke<McpProbe>('probe_mcp_endpoint', { serverId });
export const startMcpOauth = (serverId: string) =>
  invoke<{ auth_url: string; redirect_uri: string }>('start_mcp_oauth', { serverId });
/** Waits for the browser's return to the program; answers the server record then signed in. */
export const completeMcpOauth = (serverId: string) => invoke<McpServerRecord>('complete_mcp_oauth', { serverId });
