import { expect, test } from 'vitest';
import type { Model } from '../../api/types';
import { planModelWrites } from './modelPlan';

const row = (id: string, model_id: string, is_deleted = false): Model => ({
  id, name: model_id, provider_id: 'p', model_id, description: null, is_starred: false, is_deleted,
  created_at: '', updated_at: '',
});

test('removed rows are deleted, kept ones updated under their row id, new ones created', () => {
  const stored = [row('r1', 'a'), row('r2', 'b'), row('r3', 'c')];
  const plan = planModelWrites(stored, [
    { model_id: 'a', name: 'A renamed' },
    { model_id: 'c', name: 'c' },
    { model_id: 'd', name: 'D' },
  ]);
  expect(plan.map((w) => [w.op, 'id' in w ? w.id : w.entry.model_id])).toEqual([
    ['delete', 'r2'], ['update', 'r1'], ['update', 'r3'], ['create', 'd'],
  ]);
  expect(plan.find((w) => w.op === 'update' && w.id === 'r1')).toMatchObject({ entry: { name: 'A renamed' } });
});

test.each([
  ['a deleted row is neither deleted again nor updated: its model is created (the back end revives it)',
    [row('r1', 'a', true)], [{ model_id: 'a', name: 'a' }], [['create', 'a']]],
  ['an emptied list deletes every live row and nothing else',
    [row('r1', 'a'), row('r2', 'b', true)], [], [['delete', 'r1']]],
  ['a model listed twice is written once',
    [], [{ model_id: 'x', name: 'x' }, { model_id: 'x', name: 'x again' }], [['create', 'x']]],
  ['model ids differing in letter case are different models',
    [row('r1', 'GPT')], [{ model_id: 'gpt', name: 'gpt' }], [['delete', 'r1'], ['create', 'gpt']]],
])('%s', (_name, stored, wanted, expected) => {
  expect(planModelWrites(stored, wanted).map((w) => [w.op, 'id' in w ? w.id : w.entry.model_id])).toEqual(expected);
});
