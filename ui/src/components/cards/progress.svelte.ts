import { events } from '../../events/router';
import { ProgressBook, progressKey, type Progress } from './progress';

class McpProgress {
  values = $state<Record<string, Progress>>({});
  private book = new ProgressBook(
    (changes) => {
      for (const [k, v] of changes) this.values[k] = v;
    },
    (run) => requestAnimationFrame(run),
  );
  constructor() {
    events.on('mcp-tool-progress', (_e, p) => this.book.apply(p));
  }
  of(conversationId: string, toolName: string): Progress | undefined {
    return this.values[progressKey(conversationId, toolName)];
  }
}

export const mcpProgress = new McpProgress();
