import { expect, test } from 'vitest';
import type { Prompt } from '../../api/prompts';
import { groupPrompts } from './promptLibrary';

const p = (name: string, category: string | null, o: Partial<Prompt> = {}): Prompt => ({
  id: name, name, content: 'text of ' + name, description: null, category, is_system: false, is_starred: false,
  created_at: '', updated_at: '', ...o,
});

const shape = (g: [string, Prompt[]][]) => g.map(([c, list]) => [c, list.map((x) => x.name)]);

test('categories in order with the uncategorised last, starred prompts first within each', () => {
  const all = [p('b', 'Writing'), p('a', 'Writing'), p('z', 'Writing', { is_starred: true }), p('x', null), p('y', ' '),
    p('c', 'Code')];
  expect(shape(groupPrompts(all, ''))).toEqual([['Code', ['c']], ['Writing', ['z', 'a', 'b']], ['Other', ['x', 'y']]]);
});

test.each([
  ['TEXT OF A', [['Writing', ['a']]]],
  ['code', [['Code', ['c']]]],
  ['summar', [['Writing', ['b']]]],
  ['nothing like it', []],
])('the search %j looks in the name, text, description and category', (q, expected) => {
  const all = [p('a', 'Writing'), p('b', 'Writing', { description: 'Summarise a page' }), p('c', 'Code')];
  expect(shape(groupPrompts(all, q))).toEqual(expected);
});
