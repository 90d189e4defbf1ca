import { events } from '../../events/router';
import { PROGRESS_BOOK_EVENTS, ProgressBook, progressKey, type Progress } from './progress';

class McpProgress {
  values = $state<Record<string, Progress>>({});
  private book = new ProgressBook(
    (changes) => {
      for (const [k, v] of changes) {
        if (v) this.values[k] = v;
        else if (k in this.values) delete this.values[k];
      }
    },
    (run) => requestAnimationFrame(run),
  );
  constructor() {
    events.on(PROGRESS_BOOK_EVENTS, (e, p) => this.book.apply(p, e));
  }
  of(conversationId: string, toolName: string): Progress | undefined {
    return this.values[progressKey(conversationId, toolName)];
  }
}

export const mcpProgress = new McpProgress();
