import { describe, expect, test } from 'vitest';
import { ReviewBook, canRunAnyway, noticeFromEvent } from './reviewNotices';

const decided = (over: Record<string, unknown> = {}) => ({
  conversation_id: 'c1', decision_id: 'd1', duration_ms: 120, kind: 'denied', rationale: 'deletes the home folder',
  risk_level: 'high', subject: 'rm -rf ~', suggest_mode_switch: false, tool_call_id: 't1', tool_name: 'bash',
  user_authorization: 'none', ...over,
});
const marker = (over: Record<string, unknown> = {}) => ({
  decisionId: 'd1', toolCallId: 't1', kind: 'denied', riskLevel: 'high', userAuthorization: 'none',
  rationale: 'deletes the home folder', durationMs: 120, overridden: false, ...over,
});

describe('automatic review notices', () => {
  test.each([
    ['denied', true], ['failed', true], ['jail_denied', true], ['allowed', false], ['override', false],
  ])('"run anyway" on a %s notice: %s', (kind, offered) => {
    expect(canRunAnyway(noticeFromEvent(decided({ kind }), 1)!)).toBe(offered);
  });

  test('no run anyway without a decision to name, nor twice', () => {
    expect(canRunAnyway(noticeFromEvent(decided({ decision_id: null }), 1)!)).toBe(false);
    const book = new ReviewBook();
    book.applyEvent(decided());
    book.markOverridden('c1', 'd1');
    expect(canRunAnyway(book.forCall('c1', ['t1'])[0])).toBe(false);
  });

  test('unknown kinds and payloads without a conversation are dropped', () => {
    const book = new ReviewBook();
    expect(book.applyEvent(decided({ kind: 'maybe' }))).toBe(false);
    expect(book.applyEvent(decided({ conversation_id: null }))).toBe(false);
    expect(book.forCall('c1', ['t1'])).toEqual([]);
  });

  test('a call finds its notices by any of its ids; other calls and conversations do not', () => {
    const book = new ReviewBook();
    book.applyEvent(decided({ tool_call_id: 'call_7' }));
    book.applyEvent(decided({ decision_id: 'd2', tool_call_id: 'other', kind: 'allowed' }));
    book.applyEvent(decided({ decision_id: 'd3', conversation_id: 'c2', tool_call_id: 'call_7' }));
    expect(book.forCall('c1', ['rec-1', 'call_7']).map((n) => n.decisionId)).toEqual(['d1']);
    expect(book.forCall('c1', [null, undefined])).toEqual([]);
  });

  test('markers after a reload keep what the live notice said, and bring what it did not know', () => {
    const book = new ReviewBook();
    book.applyEvent(decided());
    book.applyMarkers('c1', [marker({ overridden: true }), marker({ decisionId: 'd9', toolCallId: 't9', kind: 'jail_denied', rationale: null }),
      { kind: 'denied' }, 'junk', null]);
    const [first] = book.forCall('c1', ['t1']);
    expect(first).toMatchObject({ subject: 'rm -rf ~', toolName: 'bash', overridden: true });
    expect(book.forCall('c1', ['t9'])).toMatchObject([{ kind: 'jail_denied', subject: null, overridden: false }]);
  });

  test('notices with no call are listed apart', () => {
    const book = new ReviewBook();
    book.applyEvent(decided({ tool_call_id: null, decision_id: 'j1', kind: 'jail_denied' }));
    book.applyEvent(decided({ tool_call_id: null, decision_id: null, kind: 'allowed' }));
    book.applyEvent(decided({ tool_call_id: null, decision_id: null, kind: 'allowed' }));
    // Two live notices without ids do not overwrite each other.
    expect(book.unattached('c1').map((n) => n.kind)).toEqual(['jail_denied', 'allowed', 'allowed']);
  });
});
