import { beforeEach, expect, test, vi } from 'vitest';

// Each read of the module is a page loaded anew: it knows only what the storage holds.
const fresh = async () => {
  vi.resetModules();
  return import('./thoughtTimes');
};

beforeEach(() => localStorage.clear());

test('the times kept reach a page loaded later, each by reply and block, the oldest replies going first', async () => {
  const first = await fresh();
  first.rememberThought('r1', 0, 4200);
  first.rememberThought('r1', 2, 800);
  for (let i = 0; i < 500; i++) first.rememberThought(`later-${i}`, 0, i);
  first.rememberThought('later-0', 0, 7);

  const later = await fresh();
  expect(later.thoughtTime('r1', 0)).toBeNull();
  expect(later.thoughtTime('later-1', 0)).toBe(1);
  // A reply kept again is newer than the rest.
  expect(later.thoughtTime('later-0', 0)).toBe(7);
  expect(later.thoughtTime('later-499', 0)).toBe(499);

  const small = await fresh();
  localStorage.clear();
  small.rememberThought('r2', 1, 4200);
  const again = await fresh();
  expect([again.thoughtTime('r2', 1), again.thoughtTime('r2', 0), again.thoughtTime('r2', 2)]).toEqual([4200, null, null]);
});

test.each([
  ['not JSON', '{'],
  ['not a list', '{"r1":[5]}'],
  ['entries of another shape', '[["r1","5"],[1,[5]],["r1",[-3,"x",null,1e400]]]'],
])('a stored value that is %s reads as no time', async (_name, stored) => {
  localStorage.setItem('qm-thought-times', stored);
  const { thoughtTime } = await fresh();
  expect([0, 1, 2, 3].map((i) => thoughtTime('r1', i))).toEqual([null, null, null, null]);
});
