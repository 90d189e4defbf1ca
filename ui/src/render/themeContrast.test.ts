// @vitest-environment node
// Every colour that highlighted code is drawn in reads on the code block's background, and the
// status lines written in the success colour read on the page and on a panel, in both themes:
// the ratio of their relative luminances is at least 4.5, as for any small text.
import { describe, expect, test } from 'vitest';

// Read as files, since the test run leaves style sheets out of what it imports; named so that
// the page's types, which know no Node, are not asked for the module's.
const fs = 'fs';
const { readFileSync } = (await import(/* @vite-ignore */ `node:${fs}`)) as { readFileSync(path: URL, encoding: 'utf8'): string };
const theme = readFileSync(new URL('../style.css', import.meta.url), 'utf8');
const render = readFileSync(new URL('./render.css', import.meta.url), 'utf8');

/** The custom properties a theme's rule sets, by name. */
function themeValues(selector: string): Map<string, string> {
  const at = theme.indexOf(selector);
  if (at < 0) throw new Error(`no rule for ${selector}`);
  const body = theme.slice(theme.indexOf('{', at) + 1, theme.indexOf('}', at));
  return new Map([...body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

/** A value with its var() looked up in the theme (their fallbacks only when the theme has none). */
function resolve(value: string, vars: Map<string, string>): string {
  const m = /^var\(\s*(--[\w-]+)\s*(?:,\s*([^)]+))?\)$/.exec(value.trim());
  if (!m) return value.trim();
  const found = vars.get(m[1]) ?? m[2];
  if (found === undefined) throw new Error(`${m[1]} is not in the theme`);
  return resolve(found, vars);
}

function luminance(hex: string): number {
  const m = /^#([0-9a-f]{6})$/i.exec(hex);
  if (!m) throw new Error(`not a plain colour: ${hex}`);
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(m[1].slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

/** The rules of the render sheet: selector and declarations. */
const rules = [...render.matchAll(/([^{}]+)\{([^}]*)\}/g)].map((m) => ({ selector: m[1].replace(/\/\*[\s\S]*?\*\//g, '').trim(), body: m[2] }));
const declared = (body: string, property: string) => new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]+)`).exec(body)?.[1];

const tokenColours = rules.flatMap(({ selector, body }) => {
  const color = declared(body, 'color');
  return selector.includes('.hljs-') && color ? [{ selector, color }] : [];
});

describe.each([
  ['light', "[data-theme='light']"],
  ['dark', "[data-theme='dark']"],
])('highlighted code in the %s theme', (_name, selector) => {
  const vars = themeValues(selector);
  const block = rules.find((r) => r.selector === '.qm-code');
  const background = resolve(declared(block?.body ?? '', 'background') ?? '', vars);

  test('the sheet colours its tokens', () => {
    expect(tokenColours.length).toBeGreaterThan(5);
  });

  test.each(tokenColours)('$selector', ({ color }) => {
    const fg = resolve(color, vars);
    expect(contrast(fg, background), `${fg} on ${background}`).toBeGreaterThanOrEqual(4.5);
  });

  test.each(['--bg', '--surface'])('status text in the success colour on %s', (ground) => {
    const [fg, bg] = [resolve('var(--success)', vars), resolve(`var(${ground})`, vars)];
    expect(contrast(fg, bg), `${fg} on ${bg}`).toBeGreaterThanOrEqual(4.5);
  });
});
