// Progress of running MCP tool calls. Every notification arrives as an event, which may be many
// a frame: they are folded into one pending change per tool and handed on once per frame.
import type { Payload } from '../../events/router';

export interface Progress {
  progress: number | null;
  total: number | null;
  message: string | null;
}

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export const progressKey = (conversationId: string, toolName: string) => conversationId + '\u0000' + toolName;

/** The events the book reads: the notifications, and the starts and ends of tool calls. */
export const PROGRESS_BOOK_EVENTS = ['mcp-tool-progress', 'tool-call-started', 'tool-call-completed'] as const;

// Progress is keyed by conversation and tool, as its notifications name no call. A call's start
// and end drop what an earlier call of the same tool left: else the next call of that tool shows
// the last one's bar until its own first notification, or for good when it sends none. A change
// of `null` in a flush means the key is gone.
export class ProgressBook {
  private pending = new Map<string, Progress | null>();
  private scheduled = false;
  constructor(
    private flush: (changes: Map<string, Progress | null>) => void,
    private schedule: (run: () => void) => void,
  ) {}

  apply(p: Payload, event: string = 'mcp-tool-progress'): void {
    const conv = p.conversation_id;
    const tool = p.tool_name;
    if (typeof conv !== 'string' || typeof tool !== 'string') return;
    const key = progressKey(conv, tool);
    if (event === 'tool-call-started' || event === 'tool-call-completed') {
      this.pending.set(key, null);
    } else if (event === 'mcp-tool-progress') {
      this.pending.set(key, {
        progress: num(p.progress),
        total: num(p.total),
        message: typeof p.message === 'string' ? p.message : null,
      });
    } else return;
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => {
      this.scheduled = false;
      const changes = this.pending;
      this.pending = new Map();
      this.flush(changes);
    });
  }
}

/** The bar's fill from 0 to 1, or null when the size of the work is not known. */
export function progressFraction(p: Progress): number | null {
  if (p.progress === null || p.total === null || p.total <= 0) return null;
  return Math.min(1, Math.max(0, p.progress / p.total));
}
