// What the back end waits on the user for while the model works: permission cards and questions,
// kept per conversation and request id. Payloads come from the model's tool calls and are read
// defensively: anything of the wrong shape is dropped or made empty, never trusted.
import type { PendingRequests } from '../api/pending';
import type { Decision } from '../api/permissions';
import type { Payload } from '../events/router';
import { parseElicitation, type ElicitationCard } from './elicitation';

export type { Decision };

export interface GrantScope {
  kind: string;
  /** What the grant covers, as a short text ("bash: git, ls", "folder /home/me/p"). */
  text: string;
}

export interface PermissionCard {
  type: 'permission';
  requestId: string;
  conversationId: string;
  tool: string;
  subject: string;
  tier: string;
  warning: { kind: string; detail: string } | null;
  escape: { network: string | null; unbounded: string[]; writableRoots: string[] } | null;
  grant: GrantScope | null;
  remember: GrantScope | null;
  escalation: { retry: boolean; network: boolean } | null;
  /** The tool call that waits for the answer, when the back end names it. */
  toolCallId: string | null;
  seq: number;
}

export interface AskOption {
  id: string;
  label: string;
  description: string | null;
  recommended: boolean;
}
export interface AskQuestion {
  id: string;
  question: string;
  header: string | null;
  multi: boolean;
  options: AskOption[];
}
export interface AskUserCard {
  type: 'ask-user';
  requestId: string;
  conversationId: string;
  questions: AskQuestion[];
  /** The ask_user call that waits for the answers, when the back end names it. */
  toolCallId: string | null;
  seq: number;
}

/** A server that refused the chat's credentials: the user signs in again. */
export interface SignInCard {
  type: 'mcp-auth';
  requestId: string;
  conversationId: string;
  serverId: string;
  server: string;
  seq: number;
}

export type Card = PermissionCard | AskUserCard | ElicitationCard | SignInCard;

export function parseSignIn(p: Payload, seq = 0): SignInCard | null {
  const serverId = str(p.server_id);
  const conversationId = str(p.conversation_id);
  if (!serverId || !conversationId) return null;
  // One prompt per server and chat, however often its calls are refused.
  return { type: 'mcp-auth', requestId: 'sign-in:' + serverId, conversationId, serverId, server: str(p.server_name) ?? serverId, seq };
}

/** Where cards that name no conversation are kept: they show with any open chat. */
export const ANY_CONVERSATION = '';

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const obj = (v: unknown): Payload | null =>
  v && typeof v === 'object' && !Array.isArray(v) ? (v as Payload) : null;

function grantScope(v: unknown): GrantScope | null {
  const g = obj(v);
  const kind = g && str(g.kind);
  if (!g || !kind) return null;
  switch (kind) {
    case 'bash': return { kind, text: 'commands: ' + strs(g.bases).join(', ') };
    case 'tool': return { kind, text: `every ${str(g.tool) ?? ''} call` };
    case 'server_tool': return { kind, text: `${str(g.server) ?? ''} / ${str(g.tool) ?? ''}` };
    case 'directory': return { kind, text: 'writes in ' + (str(g.dir) ?? '') };
    default: return { kind, text: kind };
  }
}

/** The choices a permission card offers, in the order shown; each with its key. */
export interface Choice {
  decision: Decision;
  label: string;
  key: string;
}

export function permissionChoices(card: PermissionCard): Choice[] {
  if (card.escalation) {
    const out: Choice[] = [];
    if (card.escalation.retry) out.push({ decision: 'retry-unsandboxed', label: 'Run once outside the sandbox', key: 'r' });
    if (card.escalation.network)
      out.push({ decision: 'allow-network-session', label: 'Allow network for the rest of this session', key: 'n' });
    out.push({ decision: 'deny', label: 'Deny', key: 'd' });
    return out;
  }
  const out: Choice[] = [{ decision: 'allow-once', label: 'Allow once', key: 'a' }];
  if (card.grant) out.push({ decision: 'allow-session', label: 'Allow for this session', key: 's' });
  out.push({ decision: 'deny', label: 'Deny', key: 'd' });
  return out;
}

export function parsePermissionCard(p: Payload, seq = 0): PermissionCard | null {
  const requestId = str(p.request_id);
  const conversationId = str(p.conversation_id);
  if (!requestId || !conversationId) return null;
  const w = obj(p.warning);
  const e = obj(p.escape);
  const esc = obj(p.escalation);
  return {
    type: 'permission',
    requestId,
    conversationId,
    tool: str(p.tool_name) ?? 'unknown tool',
    subject: str(p.subject) ?? '',
    tier: str(p.tier) ?? '',
    warning: w ? { kind: str(w.kind) ?? '', detail: str(w.detail) ?? '' } : null,
    escape: e ? { network: str(e.network), unbounded: strs(e.unbounded), writableRoots: strs(e.writable_roots) } : null,
    grant: grantScope(p.grant),
    remember: grantScope(p.remember),
    escalation: esc ? { retry: esc.retry_option === true, network: esc.network_option === true } : null,
    toolCallId: str(p.tool_call_id),
    seq,
  };
}

/** Recommended options first, each group in the model's order. */
export function parseAskUserCard(p: Payload, seq = 0): AskUserCard | null {
  const requestId = str(p.request_id);
  const conversationId = str(p.conversation_id);
  if (!requestId || !conversationId || !Array.isArray(p.questions)) return null;
  const seen = new Set<string>();
  const questions: AskQuestion[] = [];
  for (const raw of p.questions) {
    const q = obj(raw);
    const id = q && str(q.id);
    const question = q && str(q.question);
    if (!q || !id || question === null || seen.has(id)) continue;
    seen.add(id);
    const optionIds = new Set<string>();
    const options: AskOption[] = [];
    for (const rawOption of Array.isArray(q.options) ? q.options : []) {
      const o = obj(rawOption);
      const oid = o && str(o.id);
      const label = o && str(o.label);
      if (!o || !oid || label === null || optionIds.has(oid)) continue;
      optionIds.add(oid);
      options.push({ id: oid, label, description: str(o.description), recommended: o.recommended === true });
    }
    const ordered = [...options.filter((o) => o.recommended), ...options.filter((o) => !o.recommended)];
    questions.push({ id, question, header: str(q.header), multi: q.multi === true, options: ordered });
  }
  if (questions.length === 0) return null;
  return { type: 'ask-user', requestId, conversationId, questions, toolCallId: str(p.tool_call_id), seq };
}

export const CARD_EVENTS = [
  'permission-requested',
  'permission-resolved',
  'ask-user-requested',
  'ask-user-resolved',
  'mcp-elicitation-requested',
  'mcp-elicitation-resolved',
  'mcp-auth-required',
] as const;

/** The announcing event of each kind of request the back end lists as waiting. */
const LISTED = [
  ['permissions', 'permission-requested', 'permission'],
  ['questions', 'ask-user-requested', 'ask-user'],
  ['elicitations', 'mcp-elicitation-requested', 'elicitation'],
] as const;

/** A read of the waiting requests under way: what happened to the book since it was asked for. */
export interface Reload {
  /** Cards added after this were announced after the read was asked for; the list may lack them. */
  seq: number;
  /** Requests that went meanwhile; the list may still name them. */
  gone: Set<string>;
}

/** The waiting cards of every conversation; a card leaves when answered or withdrawn. */
export class CardBook {
  private byConversation = new Map<string, Map<string, Card>>();
  private seq = 0;
  private reloads = new Set<Reload>();

  /** Call before asking the back end what waits; hand its answer to `finishReload`. */
  beginReload(): Reload {
    const r: Reload = { seq: this.seq, gone: new Set() };
    this.reloads.add(r);
    return r;
  }

  /**
   * Brings the book in line with what the back end says still waits, after events were lost:
   * a listed request the book lacks is shown as its announcement would have, and a card of a
   * listed kind that the list no longer names is gone. What events said while the read was out
   * is newer than the list and stands. `pending` null: the read failed, nothing changes.
   */
  finishReload(r: Reload, pending: PendingRequests | null): boolean {
    this.reloads.delete(r);
    if (!pending) return false;
    const listed: { event: string; requestId: string; payload: Payload }[] = [];
    for (const [key, event] of LISTED) {
      const list: unknown = pending[key];
      for (const raw of Array.isArray(list) ? list : []) {
        const payload = obj(raw);
        const requestId = payload && str(payload.request_id);
        if (payload && requestId) listed.push({ event, requestId, payload });
      }
    }
    const waiting = new Set(listed.map((l) => l.requestId));
    const kinds = new Set<Card['type']>(LISTED.map(([, , type]) => type));
    const stale = [...this.byConversation.values()].flatMap((m) => [...m.values()])
      .filter((c) => kinds.has(c.type) && c.seq <= r.seq && !waiting.has(c.requestId));
    let changed = false;
    for (const c of stale) changed = this.remove(c.requestId, c.type) || changed;
    // Request ids grow with time: in their order the cards stand as they were asked.
    listed.sort((a, b) => (a.requestId < b.requestId ? -1 : a.requestId > b.requestId ? 1 : 0));
    for (const l of listed) if (!r.gone.has(l.requestId)) changed = this.apply(l.event, l.payload) || changed;
    return changed;
  }

  apply(event: string, p: Payload): boolean {
    switch (event) {
      case 'permission-requested': return this.add(parsePermissionCard(p, ++this.seq));
      case 'ask-user-requested': return this.add(parseAskUserCard(p, ++this.seq));
      case 'permission-resolved': return this.remove(str(p.request_id), 'permission');
      case 'ask-user-resolved': return this.remove(str(p.request_id), 'ask-user');
      case 'mcp-elicitation-requested': return this.add(parseElicitation(p, ++this.seq));
      case 'mcp-elicitation-resolved': return this.remove(str(p.request_id), 'elicitation');
      case 'mcp-auth-required': return this.add(parseSignIn(p, ++this.seq));
      default: return false;
    }
  }

  private add(card: Card | null): boolean {
    if (!card) return false;
    let m = this.byConversation.get(card.conversationId);
    if (!m) this.byConversation.set(card.conversationId, (m = new Map()));
    // A request id is announced once; a repeat keeps the card where it stands.
    if (m.has(card.requestId)) return false;
    m.set(card.requestId, card);
    return true;
  }

  /** Removes one request's card; the two kinds have separate id spaces. */
  remove(requestId: string | null, type?: Card['type']): boolean {
    if (!requestId) return false;
    for (const r of this.reloads) r.gone.add(requestId);
    for (const [conv, m] of this.byConversation) {
      const c = m.get(requestId);
      if (!c || (type && c.type !== type)) continue;
      m.delete(requestId);
      if (m.size === 0) this.byConversation.delete(conv);
      return true;
    }
    return false;
  }

  /** A conversation's waiting cards with those that name none, oldest first. */
  of(conversationId: string): Card[] {
    const own = [...(this.byConversation.get(conversationId)?.values() ?? [])];
    const any = conversationId === ANY_CONVERSATION ? [] : [...(this.byConversation.get(ANY_CONVERSATION)?.values() ?? [])];
    return [...own, ...any].sort((a, b) => a.seq - b.seq);
  }

  count(conversationId: string): number {
    return this.byConversation.get(conversationId)?.size ?? 0;
  }

  /** Whether a card of the conversation waits on the user for the call known by one of `ids`. */
  waitsOn(conversationId: string, ids: readonly (string | null | undefined)[]): boolean {
    const wanted = ids.filter((x): x is string => !!x);
    if (!wanted.length) return false;
    for (const c of this.byConversation.get(conversationId)?.values() ?? [])
      if ((c.type === 'permission' || c.type === 'ask-user') && c.toolCallId && wanted.includes(c.toolCallId)) return true;
    return false;
  }
}
