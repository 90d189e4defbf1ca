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

export class ProgressBook {
  private pending = new Map<string, Progress>();
  private scheduled = false;
  constructor(
    private flush: (changes: Map<string, Progress>) => void,
    private schedule: (run: () => void) => void,
  ) {}

  apply(p: Payload): void {
    const conv = p.conversation_id;
    const tool = p.tool_name;
    if (typeof conv !== 'string' || typeof tool !== 'string') return;
    this.pending.set(progressKey(conv, tool), {
      progress: num(p.progress),
      total: num(p.total),
      message: typeof p.message === 'string' ? p.message : null,
    });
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
