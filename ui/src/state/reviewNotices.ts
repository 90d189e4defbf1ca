// The automatic reviewer's decisions, one notice per decided call, kept with the call they
// decided. They arrive live as "auto-review-decided" and again after a reload as the saved
// markers (camelCase keys, without the call's subject).
import type { Payload } from '../events/router';

export type ReviewKind = 'allowed' | 'denied' | 'failed' | 'override' | 'jail_denied';
const KINDS: readonly string[] = ['allowed', 'denied', 'failed', 'override', 'jail_denied'];

export interface ReviewNotice {
  key: string;
  decisionId: string | null;
  toolCallId: string | null;
  kind: ReviewKind;
  risk: string | null;
  rationale: string | null;
  toolName: string | null;
  subject: string | null;
  suggestModeSwitch: boolean;
  overridden: boolean;
}

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** "Run anyway" is offered on what the reviewer or the sandbox refused, once. */
export const canRunAnyway = (n: ReviewNotice) =>
  !!n.decisionId && !n.overridden && (n.kind === 'denied' || n.kind === 'failed' || n.kind === 'jail_denied');

export function noticeFromEvent(p: Payload, seq: number): ReviewNotice | null {
  const kind = str(p.kind);
  if (!kind || !KINDS.includes(kind)) return null;
  const decisionId = str(p.decision_id);
  return {
    key: decisionId ?? 'live-' + seq,
    decisionId,
    toolCallId: str(p.tool_call_id),
    kind: kind as ReviewKind,
    risk: str(p.risk_level),
    rationale: str(p.rationale),
    toolName: str(p.tool_name),
    subject: str(p.subject),
    suggestModeSwitch: p.suggest_mode_switch === true,
    overridden: false,
  };
}

export function noticeFromMarker(m: Payload): ReviewNotice | null {
  const kind = str(m.kind);
  const decisionId = str(m.decisionId);
  if (!kind || !KINDS.includes(kind) || !decisionId) return null;
  return {
    key: decisionId,
    decisionId,
    toolCallId: str(m.toolCallId),
    kind: kind as ReviewKind,
    risk: str(m.riskLevel),
    rationale: str(m.rationale),
    toolName: null,
    subject: null,
    suggestModeSwitch: false,
    overridden: m.overridden === true,
  };
}

export class ReviewBook {
  private byConversation = new Map<string, Map<string, ReviewNotice>>();
  private seq = 0;

  private list(conv: string): Map<string, ReviewNotice> {
    let m = this.byConversation.get(conv);
    if (!m) this.byConversation.set(conv, (m = new Map()));
    return m;
  }

  applyEvent(p: Payload): boolean {
    const conv = str(p.conversation_id);
    const n = conv && noticeFromEvent(p, ++this.seq);
    if (!conv || !n) return false;
    this.list(conv).set(n.key, n);
    return true;
  }

  /** The saved markers; what a live notice already told (its subject) is kept. */
  applyMarkers(conv: string, markers: unknown): void {
    if (!Array.isArray(markers)) return;
    const m = this.list(conv);
    for (const raw of markers) {
      if (!raw || typeof raw !== 'object') continue;
      const n = noticeFromMarker(raw as Payload);
      if (!n) continue;
      const had = m.get(n.key);
      m.set(n.key, had ? { ...had, overridden: had.overridden || n.overridden, toolCallId: had.toolCallId ?? n.toolCallId } : n);
    }
  }

  markOverridden(conv: string, decisionId: string): void {
    const n = this.byConversation.get(conv)?.get(decisionId);
    if (n) this.list(conv).set(decisionId, { ...n, overridden: true });
  }

  /** The notices of one call, found by any of the ids the call is known by. */
  forCall(conv: string, ids: (string | null | undefined)[]): ReviewNotice[] {
    const wanted = ids.filter((x): x is string => !!x);
    if (!wanted.length) return [];
    return [...(this.byConversation.get(conv)?.values() ?? [])].filter((n) => n.toolCallId && wanted.includes(n.toolCallId));
  }

  /** Notices tied to no call (a sandbox block reported without one). */
  unattached(conv: string): ReviewNotice[] {
    return [...(this.byConversation.get(conv)?.values() ?? [])].filter((n) => !n.toolCallId);
  }
}
