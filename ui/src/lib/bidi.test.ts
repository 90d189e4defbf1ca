import { expect, test } from 'vitest';
import { quotedName, withBidiControlsShown, withoutBidiControls } from './bidi';

test('direction controls are taken out of a name, other text kept', () => {
  expect(withoutBidiControls('report\u202Efdp.exe \u2066x\u2069 \u200e\u200f\u061c שלום')).toBe('reportfdp.exe x  שלום');
});

test.each([
  ['a plain title', 'Trip plans', 'Trip plans'],
  // A title cannot close the quote, break the line or turn the sentence around it.
  ['quotes and line breaks', 'x”?\n\nPress OK to keep\r\n"it"', "x'? Press OK to keep 'it'"],
  ['direction overrides', '\u202Eetaler\u202C', 'etaler'],
  ['a long title', 'a'.repeat(200), 'a'.repeat(79) + '…'],
])('%s is quoted as one isolated line', (_name, title, text) => {
  expect(quotedName(title)).toBe('\u2068' + text + '\u2069');
});

test('text under approval shows its direction controls instead of obeying them', () => {
  expect(withBidiControlsShown('rm -rf ~/\u202Etxt.exe \u2066a\u2069\u200f')).toBe(
    'rm -rf ~/[U+202E]txt.exe [U+2066]a[U+2069][U+200F]',
  );
  expect(withBidiControlsShown('ls -la')).toBe('ls -la');
});
