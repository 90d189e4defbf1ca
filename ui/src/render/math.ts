// Formulas between $…$ (inline) and $$…$$ (display), drawn with KaTeX once its chunk is in.
// A dollar sign opens a formula only when a non-space follows it, and closes one only when a
// non-space precedes it and no digit follows, so prices in prose ("$5 and $10") stay text.
// \(…\) and \[…\] are not formulas: they stay Markdown escapes.
import type { MarkdownIt, StateBlock, StateInline, Token } from 'markdown-it';
import { escapeHtml, isClosed, type RenderEnv } from './env';
import { lazyModule } from './lazy';
import { FORMULA_MARK } from './sanitize';

const katex = lazyModule(() => import('katex').then((m) => m.default));
const drawn = new Map<string, string>();
const DRAWN_LIMIT = 2000;

const DOLLAR = 0x24;
const BACKSLASH = 0x5c;

function isSpace(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d || code === 0x0c;
}

function isDigit(code: number): boolean {
  return code >= 0x30 && code <= 0x39;
}

/** Where the single `$` that closes an inline formula opened at `open` stands, or -1. */
export function findInlineClose(src: string, open: number, max: number): number {
  const first = src.charCodeAt(open + 1);
  if (open + 1 >= max || isSpace(first)) return -1;
  for (let at = src.indexOf('$', open + 1); at >= 0 && at < max; at = src.indexOf('$', at + 1)) {
    let slashes = 0;
    while (src.charCodeAt(at - 1 - slashes) === BACKSLASH) slashes++;
    if (slashes % 2 === 1) continue;
    if (at === open + 1) continue;
    if (isSpace(src.charCodeAt(at - 1))) continue;
    if (at + 1 < max && isDigit(src.charCodeAt(at + 1))) continue;
    return at;
  }
  return -1;
}

function mathInline(state: StateInline, silent: boolean): boolean {
  const { src, pos, posMax } = state;
  if (src.charCodeAt(pos) !== DOLLAR) return false;
  const delimiter = src.charCodeAt(pos + 1) === DOLLAR ? '$$' : '$';
  const width = delimiter.length;
  let close: number;
  if (width === 2) {
    close = src.indexOf('$$', pos + 2);
    if (close + 2 > posMax || close === pos + 2) close = -1;
  } else {
    close = findInlineClose(src, pos, posMax);
  }
  if (close < 0) {
    // Not a formula: the dollar signs are text.
    if (!silent) state.pending += delimiter;
    state.pos += width;
    return true;
  }
  if (!silent) {
    const token = state.push('math_inline', 'math', 0);
    token.content = src.slice(pos + width, close);
    token.markup = delimiter;
  }
  state.pos = close + width;
  return true;
}

function mathBlock(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  if (state.sCount[startLine] - state.blkIndent >= 4) return false;
  const start = state.bMarks[startLine] + state.tShift[startLine];
  const end = state.eMarks[startLine];
  if (start + 2 > end || state.src.charCodeAt(start) !== DOLLAR || state.src.charCodeAt(start + 1) !== DOLLAR) {
    return false;
  }
  if (silent) return true;
  const first = state.src.slice(start + 2, end).trim();
  const parts: string[] = [];
  let closed = false;
  let next = startLine + 1;
  if (first.length >= 2 && first.endsWith('$$')) {
    parts.push(first.slice(0, -2));
    closed = true;
  } else {
    parts.push(first);
    // A formula cannot hold a blank line, so an unclosed one ends at the next blank line.
    for (; next < endLine; next++) {
      if (state.isEmpty(next)) break;
      if (state.sCount[next] < state.blkIndent) break;
      const line = state.src.slice(state.bMarks[next] + state.tShift[next], state.eMarks[next]).trimEnd();
      if (line.endsWith('$$')) {
        parts.push(line.slice(0, -2));
        closed = true;
        next++;
        break;
      }
      parts.push(line);
    }
  }
  state.line = next;
  const token = state.push('math_block', 'math', 0);
  token.block = true;
  token.content = parts.join('\n').trim();
  token.markup = '$$';
  token.map = [startLine, next];
  token.meta = { closed };
  return true;
}

// Colours an answer gives a formula could draw it in the page's own background, where it is
// there but unseen (white on the light theme, black on the dark one): a formula draws in the
// text's colour, as the answer's own markup does. Each command still takes its arguments, and
// a box's text is still set as text.
interface Expander {
  consumeArgs(count: number): Array<Array<{ text: string }>>;
}
/** The source of a macro's argument (KaTeX keeps its tokens last first). */
const argSource = (tokens: Array<{ text: string }>) =>
  tokens.slice().reverse().map((t) => (/^\\[a-zA-Z]+$/.test(t.text) ? t.text + ' ' : t.text)).join('');
const boxText = (count: number) => (ctx: Expander) => `\\text{${argSource(ctx.consumeArgs(count)[count - 1])}}`;
const colourless = () => ({
  '\\color': '\\@firstoftwo{}',
  '\\textcolor': '\\@secondoftwo',
  '\\colorbox': boxText(2),
  '\\fcolorbox': boxText(3),
});

const KATEX_OPTIONS = {
  throwOnError: false,
  strict: 'ignore',
  trust: false,
  maxSize: 50,
  maxExpand: 1000,
} as const;

/**
 * A formula drawn by KaTeX: its markup, '' where it cannot be drawn (nested too deep: the stack
 * runs out; it is shown as its source), or null while KaTeX is not in yet.
 */
export function drawnFormula(tex: string, display: boolean): string | null {
  const lib = katex();
  if (lib.state !== 'ok') return null;
  const key = (display ? 'D' : 'I') + tex;
  let html = drawn.get(key);
  if (html === undefined) {
    try {
      // A fresh table of macros each time: a formula's own definitions must not reach the next.
      html = lib.value.renderToString(tex, { ...KATEX_OPTIONS, displayMode: display, macros: colourless() });
    } catch {
      html = '';
    }
    if (drawn.size >= DRAWN_LIMIT) drawn.clear();
    drawn.set(key, html);
  }
  return html;
}

/** A formula as markup: drawn when KaTeX is in, its source meanwhile. */
export function formulaHtml(tex: string, display: boolean, env: RenderEnv): string {
  const tag = display ? 'div' : 'span';
  const cls = display ? 'qm-math qm-math-display' : 'qm-math';
  const key = (display ? 'D' : 'I') + tex;
  // A finished block's formulas are typeset once they come into view (a few milliseconds each),
  // unless this renderer drew them already; until then they show their source. Not those drawn
  // anywhere before: a long answer opened again would then draw more of its formulas at once
  // each time, and take longer and hold more each time.
  if (env.lazy && !env.live && !env.drawnFormulas?.has(key)) {
    const delimiter = display ? '$$' : '$';
    return (
      `<${tag} class="${cls} qm-math-source" data-qm-tex="${escapeHtml(tex)}">` +
      `${escapeHtml(delimiter + tex + delimiter)}</${tag}>`
    );
  }
  const html = drawnFormula(tex, display);
  if (html) {
    env.drawnFormulas?.add(key);
    return `<${tag} class="${cls}" data-formula="${FORMULA_MARK}">${html}</${tag}>`;
  }
  if (html === null && katex().state === 'pending') env.pending = true;
  const delimiter = display ? '$$' : '$';
  return `<${tag} class="${cls} qm-math-source">${escapeHtml(delimiter + tex + delimiter)}</${tag}>`;
}

// The parser already knows whether a formula closed; here only its last line must be complete.
const closesFormula = (): boolean => true;

export function mathPlugin(md: MarkdownIt): void {
  md.inline.ruler.after('escape', 'math_inline', mathInline);
  md.block.ruler.before('fence', 'math_block', mathBlock, { alt: ['paragraph', 'reference', 'blockquote', 'list'] });
  md.renderer.rules.math_inline = (tokens: Token[], idx: number, _o, env) =>
    formulaHtml(tokens[idx].content, tokens[idx].markup === '$$', env as unknown as RenderEnv);
  md.renderer.rules.math_block = (tokens: Token[], idx: number, _o, rawEnv) => {
    const env = rawEnv as unknown as RenderEnv;
    const token = tokens[idx];
    const closed = (token.meta as { closed: boolean }).closed && isClosed(env, token.map, token.level, closesFormula);
    if (!closed && env.live) {
      return `<div class="qm-math qm-math-display qm-math-source">${escapeHtml('$$' + token.content)}</div>\n`;
    }
    return formulaHtml(token.content, true, env) + '\n';
  };
}
