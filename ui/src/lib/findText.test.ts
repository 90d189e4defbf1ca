// @vitest-environment jsdom
import { expect, test } from 'vitest';
import { findText } from './findText';

const view = (html: string) => {
  const el = document.createElement('div');
  el.innerHTML = html;
  return el;
};

test.each<[string, string, string[], string | null]>([
  ['the first word the text holds, in the order given', '<p>alpha</p><p>beta gamma</p>', ['delta', 'gamma', 'alpha'], 'gamma'],
  ['whatever its case, with the case it is shown in', '<p>The <b>Zeppelin</b> passed</p>', ['zeppelin'], 'Zeppelin'],
  ['a word with signs a pattern would read', '<p>costs $48.2k (net)</p>', ['$48.2k'], '$48.2k'],
  ['past a letter whose lower case is longer', '<p>İstanbul harbour</p>', ['harbour'], 'harbour'],
  ['nothing for words it does not hold', '<p>alpha</p>', ['omega', ' '], null],
])('%s', (_name, html, words, expected) => {
  const range = findText(view(html), words);
  expect(range?.toString() ?? null).toBe(expected);
});
