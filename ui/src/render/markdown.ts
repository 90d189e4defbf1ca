// The Markdown parser and how each kind of block becomes markup. Raw HTML in an answer is parsed
// and then cut down by the sanitiser; every element the renderer writes itself is marked as its
// own, so that the sanitiser tells it from the answer's. Reference-style link definitions are
// not recognised, so that every block means the same whatever follows it (a streamed answer is
// rendered block by block), and bare web addresses become links.
import MarkdownIt from 'markdown-it';
import type { Env, RendererRule as RenderRule, StateBlock, StateCore, Token } from 'markdown-it';
import { codeHtml } from './code';
import { mermaidHtml } from './diagram';
import { withBidiControlsShown } from '../lib/bidi';
import { closesFence, escapeHtml, isClosed, type RenderEnv } from './env';
import { svgFigureHtml, type FigurePreview } from './figure';
import { renderHost } from './host';
import { mathPlugin } from './math';
import { chartLibrary } from './openui/chart';
import { chartHtml, statsHtml } from './openui/html';
import { parseOpenui } from './openui/parse';
import { ownAttribute, ownMarkup } from './sanitize';

export interface BlockEnv extends RenderEnv {
  previews: Map<string, FigurePreview>;
}

export const md = new MarkdownIt({ html: true, linkify: true, typographer: false });
md.block.ruler.disable('reference');
md.linkify.set({ fuzzyLink: false, fuzzyEmail: false });
md.use(mathPlugin);

// Deeper than this, blocks are read as plain text: past the parser's own limit the rest of the
// answer would be dropped.
const MAX_BLOCK_DEPTH = 40;

function tooDeep(state: StateBlock, startLine: number, endLine: number, silent: boolean): boolean {
  if (state.level < MAX_BLOCK_DEPTH) return false;
  if (silent) return true;
  let next = startLine + 1;
  while (next < endLine && !state.isEmpty(next) && state.sCount[next] >= state.blkIndent) next++;
  state.push('paragraph_open', 'p', 1).map = [startLine, next];
  const inline = state.push('inline', '', 0);
  inline.content = state.getLines(startLine, next, state.blkIndent, false).trim();
  inline.map = [startLine, next];
  inline.children = [];
  state.push('paragraph_close', 'p', -1);
  state.line = next;
  return true;
}
md.block.ruler.before('table', 'too_deep', tooDeep);

/**
 * Marks the elements Markdown itself makes (not the answer's raw HTML) as the renderer's own. An
 * image is not: its address is the answer's, and is judged as that of the answer's own <img>.
 */
function markOwn(tokens: Token[]): void {
  for (const token of tokens) {
    if (token.children) markOwn(token.children);
    if (token.tag && token.nesting !== -1 && token.type !== 'html_block' && token.type !== 'html_inline' && token.type !== 'image') {
      token.attrSet(...ownAttribute);
    }
  }
}
md.core.ruler.push('own_elements', (state: StateCore) => markOwn(state.tokens));

/** A rule whose markup is all the renderer's own (its text escaped), marked as such. */
function own(rule: RenderRule): RenderRule {
  return (...args) => ownMarkup(rule(...args));
}

// A long answer is cut into blocks by the block rules alone, and the inline rules run only on the
// blocks being rendered: the core rules from "inline" on are skipped in a parse whose env says so,
// and run on their own over a block's tokens. (The core rules are read from the ruler's list,
// which markdown-it does not otherwise expose.)
type CoreRule = { name: string; enabled: boolean; fn: (state: StateCore) => void };
const coreRules = (md.core.ruler as unknown as { __rules__: CoreRule[] }).__rules__;
const afterBlock = coreRules.slice(coreRules.findIndex((rule) => rule.name === 'inline')).map((rule) => ({ ...rule }));
for (const rule of afterBlock) {
  md.core.ruler.at(rule.name, (state) => {
    if (!(state.env as { blockOnly?: boolean }).blockOnly) rule.fn(state);
  });
}

/** The block tokens of `src`, without their inline content parsed. */
export function parseBlocks(src: string): Token[] {
  return md.parse(src, { blockOnly: true } as unknown as Env);
}

/** Parses the inline content of `tokens` (a stretch of parseBlocks' tokens of `src`) in place. */
export function parseInline(src: string, tokens: Token[], env: BlockEnv): void {
  const state = new md.core.State(src, md, env as unknown as Env);
  state.tokens = tokens;
  for (const rule of afterBlock) if (rule.enabled) rule.fn(state);
}

function openuiHtml(source: string, closed: boolean, env: RenderEnv): string {
  if (!closed) return codeHtml(source, 'openui-lang', env);
  const parsed = parseOpenui(source);
  if (!parsed.ok) return codeHtml(source, 'openui-lang', env);
  if (parsed.block.kind === 'stats') return statsHtml(parsed.block);
  env.charts.push(parsed.block);
  env.themed = true;
  // The chart is drawn once its library is in; until then the block waits for it.
  if (chartLibrary().state === 'pending') env.pending = true;
  return chartHtml(parsed.block);
}

/** An open fence's text without the closing line that is being written at its end. */
function withoutClosingInProgress(content: string, marker: string): string {
  const lastLine = content.slice(content.lastIndexOf('\n') + 1);
  const m = /^ {0,3}([`~]+)$/.exec(lastLine);
  return m && m[1][0] === marker[0] ? content.slice(0, content.length - lastLine.length) : content;
}

md.renderer.rules.fence = own((tokens: Token[], idx: number, _options, rawEnv) => {
  const env = rawEnv as unknown as BlockEnv;
  const token = tokens[idx];
  const word = token.info.trim().split(/\s+/)[0] ?? '';
  const lang = word.toLowerCase();
  const settings = renderHost().settings();
  const closed = isClosed(env, token.map as [number, number] | null, token.level, closesFence(token.markup));
  const content = closed || !env.live ? token.content : withoutClosingInProgress(token.content, token.markup);
  if (env.plain) return codeHtml(content, word, env);
  if (lang === 'mermaid') return mermaidHtml(content, closed, env);
  if (lang === 'svg' && settings.renderSvgFigures) {
    // A figure being written keeps its place in the answer while the text around it grows.
    const at = env.offset + (token.map ? (env.starts[token.map[0]] ?? 0) : idx);
    return svgFigureHtml(content, closed, String(at), env.previews, env);
  }
  if (lang === 'openui-lang' && settings.renderOpenuiBlocks) return openuiHtml(content, closed, env);
  return codeHtml(content, word, env);
});

// Inline code shows its direction controls as a code block does.
md.renderer.rules.code_inline = (tokens: Token[], idx: number, _options, _env, self) =>
  `<code${self.renderAttrs(tokens[idx])}>${escapeHtml(withBidiControlsShown(tokens[idx].content))}</code>`;

md.renderer.rules.code_block = own((tokens: Token[], idx: number, _options, env) =>
  codeHtml(tokens[idx].content, '', env as unknown as BlockEnv));

// Tables scroll sideways inside the message instead of widening it.
md.renderer.rules.table_open = own(() => '<div class="qm-table"><table>\n');
md.renderer.rules.table_close = () => '</table></div>\n';

// Formulas are KaTeX's markup, its text escaped.
md.renderer.rules.math_inline = own(md.renderer.rules.math_inline!);
md.renderer.rules.math_block = own(md.renderer.rules.math_block!);

export { escapeHtml };
