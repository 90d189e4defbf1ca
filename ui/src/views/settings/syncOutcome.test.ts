import { expect, test } from 'vitest';
import { passText, publishedText } from './syncOutcome';

const pass = { enabled: true, action: 'force-published-then-up-to-date', rows_merged: 0, republished: false };

test.each([
  [pass, "This device's copy is published again: a new encrypted copy is written to your cloud folder."],
  [{ ...pass, rows_merged: 1 }, "This device's copy is published again: a new encrypted copy is written to your cloud folder. 1 row from other devices merged in."],
  [{ ...pass, rows_merged: 12, republished: true }, "This device's copy is published again: a new encrypted copy is written to your cloud folder. 12 rows from other devices merged in."],
  [{ enabled: false, action: 'disabled', rows_merged: 0, republished: false }, 'Sync is off.'],
])('publishing again with %j reads %j', (r, text) => {
  expect(publishedText(r)).toBe(text);
});

test('a plain pass still tells its action and rows', () => {
  expect(passText({ enabled: true, action: 'merged', rows_merged: 2, republished: true })).toBe('Sync pass: merged, 2 rows merged, published again.');
});
