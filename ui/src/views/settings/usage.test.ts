import { expect, test } from 'vitest';
import { withUse } from './usage';

const fate = 'Chats that use it keep their messages.';

test.each([
  [['a', 'b'], 'Gone. Used in 2 chats. Chats that use it keep their messages.'],
  // The look-up failed: the count is not known, what becomes of the chats still is.
  [null, 'Gone. Chats that use it keep their messages.'],
  [[], 'Gone. No chat uses it.'],
])('deleting what %j use says %j', (ids, text) => {
  expect(withUse('Gone.', ids, fate)).toBe(text);
});
