import { describe, expect, test } from 'vitest';
import { renderAtOnce } from './testing';

/** The formulas a text renders to, as [TeX, display] pairs. */
async function formulas(text: string): Promise<Array<[string, boolean]>> {
  const el = await renderAtOnce(text);
  return [...el.querySelectorAll('.katex')].map((k) => [
    k.querySelector('annotation')?.textContent ?? '',
    k.parentElement?.classList.contains('katex-display') ?? false,
  ]);
}

describe('which dollar signs make formulas', () => {
  test.each<[string, string, Array<[string, boolean]>]>([
    ['an inline formula', 'so $x^2$ grows', [['x^2', false]]],
    ['two in one line', '$a$ and $b$', [['a', false], ['b', false]]],
    ['prices', 'it costs $5 and $10 now', []],
    ['prices with a closing-like dollar before a digit', 'from $5 to $6.', []],
    ['a price range with a slash', 'between $5/$6', []],
    ['currency prefixes', 'US$5 or US$6', []],
    ['a blank after the opening dollar', 'a $ x$ b', []],
    ['a blank before the closing dollar', 'a $x $ b', []],
    ['a digit after the closing dollar', '$x$5', []],
    ['an escaped opening dollar', 'a \\$x$ b', []],
    ['an escaped dollar inside', '$a\\$b$', [['a\\$b', false]]],
    ['a dollar in code', 'run `echo $x$` now', []],
    ['a formula with a command', '$\\alpha + \\beta$', [['\\alpha + \\beta', false]]],
    ['display math inline', 'then $$x = 1$$ holds', [['x = 1', true]]],
    ['display math on its own lines', 'Where\n\n$$\n\\int_0^1 x\\,dx\n$$\n\nends', [['\\int_0^1 x\\,dx', true]]],
    ['display math on one line', '$$E = mc^2$$', [['E = mc^2', true]]],
    ['display math right after a paragraph line', 'Where\n$$\ny = 2\n$$', [['y = 2', true]]],
    ['an unclosed display formula', 'a $$ b', []],
    ['backslash parentheses are not formulas', '\\(x^2\\) and \\[y\\]', []],
  ])('%s', async (_name, text, expected) => {
    expect(await formulas(text)).toEqual(expected);
  });

  test('backslash delimiters stay as their characters, prices as written', async () => {
    const el = await renderAtOnce('\\(x\\) costs $5 and $10');
    expect(el.textContent?.trim()).toBe('(x) costs $5 and $10');
  });
});
