// Which MCP servers each conversation is connected to: those its last turn connected to
// ("mcp-servers-connected"), and those the program says it holds a connection of as the chat's
// tools are read (a reload, another window).
import { events } from '../events/router';

class McpConnected {
  byConversation = $state<Record<string, string[]>>({});
  constructor() {
    events.on('mcp-servers-connected', (_e, p) => {
      const conv = p.conversation_id;
      if (typeof conv !== 'string' || !Array.isArray(p.server_ids)) return;
      this.byConversation[conv] = p.server_ids.filter((x): x is string => typeof x === 'string');
    });
  }
  /** The chat's servers whose connection the program holds now, as it answered for the chat. */
  learn(conversationId: string, serverIds: string[]): void {
    this.byConversation[conversationId] = serverIds;
  }
  /** A server's connection is gone: it is shared by every chat, so none of them has it now. */
  forget(serverId: string): void {
    for (const [conv, ids] of Object.entries(this.byConversation))
      if (ids.includes(serverId)) this.byConversation[conv] = ids.filter((x) => x !== serverId);
  }
  has(conversationId: string, serverId: string): boolean {
    return this.byConversation[conversationId]?.includes(serverId) ?? false;
  }
}

export const mcpConnected = new McpConnected();
