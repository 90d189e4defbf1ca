import { invoke } from '../bridge/bridge';

/** Starts the sign-in of one HTTP MCP server: the page to open in the browser. */
export const startMcpOauth = (serverId: string) =>
  invoke<{ auth_url: string; redirect_uri: string }>('start_mcp_oauth', { serverId });

/** Waits for the browser to come back and stores the server's tokens. */
export const completeMcpOauth = (serverId: string) => invoke<unknown>('complete_mcp_oauth', { serverId });
