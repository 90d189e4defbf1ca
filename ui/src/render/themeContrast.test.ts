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

/** A style rule of a sheet: its selector, its own declarations, and the at-rules it sits in. */
interface Rule {
  selector: string;
  body: string;
  at: string[];
}

// At-rules whose block holds style rules that apply under a condition or in a layer; the others
// (@keyframes, @font-face, @page, ...) hold no rules a selector matches.
const GROUPING = /^@(media|supports|layer|container|scope|document|starting-style)\b/i;

/**
 * Every style rule of a sheet, at any depth: inside grouping at-rules, and nested in another
 * rule (its selector then resolved against the parent's, `&` or a descendant).
 */
function styleRules(css: string): Rule[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  const rules: Rule[] = [];
  let i = 0;
  // Reads the block that opens at text[i - 1] ('{'), up to its '}'.
  const block = (parent: string | null, at: string[]) => {
    let own = '';
    let prelude = '';
    while (i < text.length) {
      const c = text[i++];
      if (c === '}') break;
      if (c === '{') {
        const head = prelude.trim();
        prelude = '';
        if (head.startsWith('@')) {
          if (GROUPING.test(head)) block(parent, [...at, head]);
          else skip();
        } else {
          const selector = parent === null ? head : nest(parent, head);
          block(selector, at);
        }
      } else if (c === ';') {
        if (parent !== null) own += prelude + ';';
        prelude = '';
      } else {
        prelude += c;
      }
    }
    if (parent !== null) rules.push({ selector: parent, body: own + prelude, at });
  };
  const skip = () => {
    for (let depth = 1; i < text.length && depth > 0; i++) {
      if (text[i] === '{') depth++;
      else if (text[i] === '}') depth--;
    }
  };
  const nest = (parent: string, child: string) =>
    child
      .split(',')
      .flatMap((c) => parent.split(',').map((p) => (c.includes('&') ? c.replaceAll('&', p.trim()) : `${p.trim()} ${c.trim()}`)))
      .map((c) => c.trim())
      .join(', ');
  // The top level reads as a block without a parent that ends with the text.
  block(null, []);
  return rules;
}

const where = (rule: Rule) => [...rule.at, rule.selector].join(' ');
const selects = (rule: Rule, selector: string) => rule.selector.split(',').some((s) => s.trim() === selector);

/**
 * The custom properties a theme sets, by name: once from its top-level rules, and once more
 * for each at-rule that sets some of them again, with those on top.
 */
function themeValues(selector: string): { where: string; vars: Map<string, string> }[] {
  const rules = styleRules(theme).filter((r) => selects(r, selector));
  const values = (found: Rule[]) =>
    found.flatMap((r) => [...r.body.matchAll(/(--[\w-]+)\s*:\s*([^;]+)(?:;|$)/g)].map((m) => [m[1], m[2].trim()] as const));
  const base = rules.filter((r) => r.at.length === 0);
  if (base.length === 0) throw new Error(`no rule for ${selector}`);
  const contexts = [...new Set(rules.filter((r) => r.at.length > 0).map((r) => r.at.join(' ')))];
  return [
    { where: 'the sheet', vars: new Map(values(base)) },
    ...contexts.map((c) => ({
      where: c,
      vars: new Map([...values(base), ...values(rules.filter((r) => r.at.join(' ') === c))]),
    })),
  ];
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

/** The rules of the render sheet, nested ones too. */
const rules = styleRules(render);
const declared = (body: string, property: string) => new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*([^;]+)`).exec(body)?.[1]?.trim();

const tokenColours = rules.flatMap((rule) => {
  const color = declared(rule.body, 'color');
  return rule.selector.includes('.hljs-') && color ? [{ selector: where(rule), color }] : [];
});
// The code block's background wherever the sheet sets it.
const blockBackgrounds = rules.flatMap((rule) => {
  const background = selects(rule, '.qm-code') ? declared(rule.body, 'background') : undefined;
  return background ? [{ where: where(rule), background }] : [];
});

describe('the sheets are read whole', () => {
  const sheet = `
    /* a { comment } with braces */
    .a { color: #111111 }
    @layer base, theme;
    @media (prefers-contrast: more) {
      .qm-code .hljs-x { color: #222222; }
      @supports (color: lab(0 0 0)) { .b, .c { color: #333333 } }
    }
    @layer theme { .d { & .e { color: #444444 } background: #555555 } }
    @keyframes pulse { from { color: #666666 } }`;
  test('rules nested in at-rules and in rules, not the frames of an animation', () => {
    expect(styleRules(sheet).map((r) => [where(r), declared(r.body, 'color') ?? declared(r.body, 'background')])).toEqual([
      ['.a', '#111111'],
      ['@media (prefers-contrast: more) .qm-code .hljs-x', '#222222'],
      ['@media (prefers-contrast: more) @supports (color: lab(0 0 0)) .b, .c', '#333333'],
      ['@layer theme .d .e', '#444444'],
      ['@layer theme .d', '#555555'],
    ]);
  });
});

describe.each([
  ['light', "[data-theme='light']"],
  ['dark', "[data-theme='dark']"],
])('highlighted code in the %s theme', (_name, selector) => {
  const themes = themeValues(selector);
  const cases = themes.flatMap(({ where: theme, vars }) =>
    blockBackgrounds.flatMap(({ where: block, background }) =>
      tokenColours.map(({ selector: token, color }) => ({
        name: `${token} on ${block} (${theme})`,
        fg: resolve(color, vars),
        bg: resolve(background, vars),
      })),
    ),
  );

  test('the sheet colours its tokens on its code block', () => {
    expect(tokenColours.length).toBeGreaterThan(5);
    expect(blockBackgrounds.length).toBeGreaterThan(0);
  });

  test.each(cases)('$name', ({ fg, bg }) => {
    expect(contrast(fg, bg), `${fg} on ${bg}`).toBeGreaterThanOrEqual(4.5);
  });

  test.each(themes.flatMap(({ where: theme, vars }) => ['--bg', '--surface'].map((ground) => ({ theme, ground, vars }))))(
    'status text in the success colour on $ground ($theme)',
    ({ ground, vars }) => {
      const [fg, bg] = [resolve('var(--success)', vars), resolve(`var(${ground})`, vars)];
      expect(contrast(fg, bg), `${fg} on ${bg}`).toBeGreaterThanOrEqual(4.5);
    },
  );
});
