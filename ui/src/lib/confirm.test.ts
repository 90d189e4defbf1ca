import { expect, test } from 'vitest';
import { CONFIRM_VALUE, Confirmer, confirmedBy } from './confirm.svelte';

const q = { title: 'Delete?', message: 'Gone for good.', confirmLabel: 'Delete' };

test('the answer settles the question and takes it down', async () => {
  const c = new Confirmer();
  const yes = c.ask(q);
  expect(c.question).toEqual(q);
  c.answer(true);
  expect(c.question).toBeNull();
  await expect(yes).resolves.toBe(true);
  const no = c.ask(q);
  c.answer(false);
  await expect(no).resolves.toBe(false);
});

test('a question asked over another settles the earlier one as no, and a late answer is only for the new one', async () => {
  const c = new Confirmer();
  const first = c.ask(q);
  const second = c.ask({ ...q, title: 'Clear?' });
  await expect(first).resolves.toBe(false);
  expect(c.question?.title).toBe('Clear?');
  c.answer(true);
  c.answer(false);
  await expect(second).resolves.toBe(true);
});

test.each([[CONFIRM_VALUE, true], ['cancel', false], ['', false]])('a dialog closed with %j is confirmed: %s', (v, ok) => {
  expect(confirmedBy(v)).toBe(ok);
});
