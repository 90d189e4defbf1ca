import { expect, test } from 'vitest';
import type { Message } from '../api/types';
import { replySavedSince } from './turnReconcile';

const OPENED = Date.parse('2026-05-01T10:00:00.000Z');
const msg = (sender_type: string, parent_id: string | null, created_at: string): Message => ({
  id: 'm', conversation_id: 'c', parent_id, sender_type, sender_id: null, content: '', tokens: null, created_at,
});

test.each([
  ['a sent turn whose reply answers its message', msg('assistant', 'u1', '2026-05-01T10:00:05+00:00'), 'u1', true],
  ['a sent turn whose message is still the newest', msg('user', null, '2026-05-01T10:00:01+00:00'), 'u1', false],
  ['a sent turn, the newest reply answering another message', msg('assistant', 'u0', '2026-05-01T10:00:05+00:00'), 'u1', false],
  ['a regeneration, the reply it replaces still newest', msg('assistant', 'u0', '2026-05-01T09:59:00.123456+00:00'), null, false],
  ['a regeneration whose new reply is saved', msg('model', 'u0', '2026-05-01T10:00:00.000001+00:00'), null, true],
  ['a conversation with no messages', undefined, null, false],
] as const)('%s', (_what, newest, userMessageId, saved) => {
  expect(replySavedSince(newest, userMessageId, OPENED) !== null).toBe(saved);
});
