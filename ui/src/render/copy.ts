// What a reply's Copy takes: its Markdown, as the user reads it. Most blocks are copied as their
// Markdown source, so that a paste keeps the fences, lists and links. A block that holds raw HTML
// is copied as the text it shows instead: the sanitiser drops comments, scripts and attributes
// there, and their source would put on the clipboard what never showed; so would the text of a
// figure, or of what the sanitiser lets stand undrawn. Code copies as it shows,
// its direction controls as marks, and a link's text without them, as it shows. Markdown that
// draws less than its source holds is copied as drawn too: a table as the cells it draws (a row's
// cells past the header's count are not), a formula with parts that draw nothing, or that it
// draws where they are not seen, as its drawn text without them. Whatever the path, characters
// that draw nothing are left out of the copy, and those that change how their neighbours draw
// are kept only where they do.
import type { Env, Token } from 'markdown-it';
import { withBidiControlsShown } from '../lib/bidi';
import { mayHoldThinking, splitThinking } from '../lib/thinking';
import { withoutUndrawn } from '../lib/undrawn';
import { newEnv, splitLines } from './env';
import { md, type BlockEnv } from './markdown';
import { drawnFormula } from './math';
import { sanitizeToFragment } from './sanitize';
import { movedParts, SCRIPT_LEVELS_DRAWN, scriptOf, undrawn } from './unseen';

const CODE = new Set(['fence', 'code_block', 'code_inline']);

const hasBidiControls = (text: string) => withBidiControlsShown(text) !== text;

// What in a formula's source may not be drawn: a phantom (room without ink), a choice of
// alternatives of which one is drawn, the internal argument pickers, and definitions, which can
// give any of these another name. Such a formula is copied as KaTeX draws it.
const FORMULA_HIDES =
  /\\(?:[hv]?phantom|mathchoice|TextOrMath|(?:g|e|x)?def|let|futurelet|(?:re|provide)?newcommand|global|expandafter|char)(?![a-zA-Z])|\\[a-zA-Z]*@/;

// What in a formula's source may place a part where it is not seen (a negative or wide space, a
// lap, a rule, a box without height): such a formula is copied as drawn when its drawing does.
const FORMULA_MOVES =
  /\\(?:[mh]?kern|[mh]skip|hspace|(?:math)?[rlc]lap|raisebox|rule|smash|neg(?:thin|med|thick)space|!)/;

/** Whether a formula draws a part where it is not seen. */
function formulaMoves(tex: string, display: boolean): boolean {
  if (!FORMULA_MOVES.test(tex)) return false;
  const html = drawnFormula(tex, display);
  if (!html) return false;
  const drawn = document.createElement('template');
  drawn.innerHTML = html;
  const base = drawn.content.querySelector('.katex-html');
  return !!base && movedParts(base).size > 0;
}

const isFormula = (token: Token) => token.type === 'math_inline' || token.type === 'math_block';

/**
 * What in a stretch of tokens shows otherwise than its source reads: raw HTML, and direction
 * controls where the page does not obey them (code shows them as marks, a link's text drops them).
 */
function unlikeSource(tokens: Token[]): boolean {
  let inLink = 0;
  for (const token of tokens) {
    if (token.type === 'html_block' || token.type === 'html_inline') return true;
    if (token.type === 'link_open') inLink++;
    else if (token.type === 'link_close') inLink--;
    if ((CODE.has(token.type) || (inLink > 0 && token.type === 'text')) && hasBidiControls(token.content)) return true;
    if (isFormula(token) && (FORMULA_HIDES.test(token.content) || formulaMoves(token.content, token.markup === '$$'))) return true;
    // A table inside another block is copied with it as its text shows: its source may hold
    // cells that are not drawn.
    if (token.type === 'table_open' && token.level > 0) return true;
    if (token.children && unlikeSource(token.children)) return true;
  }
  return false;
}

const BLOCK_TAGS = new Set(
  'address article aside blockquote details dd div dl dt figcaption figure footer h1 h2 h3 h4 h5 h6 header hr li ol p pre section summary table tbody thead tfoot tr ul'.split(' '),
);

const STRUCTURE = new Set(['table', 'thead', 'tbody', 'tfoot', 'tr', 'ul', 'ol', 'dl']);

/** The text of rendered markup, a line for each block, without the renderer's own controls. */
function textOf(node: Node): string {
  let out = '';
  // A list item's marker, just written: the item's first block goes on its line.
  let marked = false;
  // The parts of formulas drawn where they are not seen.
  const moved = new Set<Element>();
  let inFormula = 0;
  const breakLine = () => {
    if (out && !out.endsWith('\n') && !marked) out += '\n';
  };
  const walk = (n: Node, level = 0): void => {
    if (n.nodeType === Node.TEXT_NODE) {
      const value = n.nodeValue ?? '';
      // The line breaks between a table's or a list's parts are markup, not text.
      if (!value.trim() && (marked || STRUCTURE.has(n.parentElement?.localName ?? ''))) return;
      marked = false;
      // A formula sets its text's spaces as no-break spaces: they copy as the spaces they are.
      out += inFormula > 0 ? value.replace(/\u00a0/g, ' ') : value;
      return;
    }
    if (n.nodeType !== Node.ELEMENT_NODE && n.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return;
    const el = n as Element;
    const tag = el.localName ?? '';
    // A code block's language and button, and the formula markup only a screen reader reads.
    if (el.classList?.contains('qm-code-head') || el.classList?.contains('katex-mathml') || undrawn(el) || moved.has(el)) return;
    const formula = el.classList?.contains('katex-html') ?? false;
    if (formula) for (const part of movedParts(el)) moved.add(part);
    if (level > SCRIPT_LEVELS_DRAWN) return;
    if (tag === 'br') {
      out += '\n';
      return;
    }
    const block = BLOCK_TAGS.has(tag);
    if (block) breakLine();
    if ((tag === 'td' || tag === 'th') && el.previousElementSibling) out += '\t';
    if (tag === 'li') {
      const list = el.parentElement;
      out += list?.localName === 'ol' ? `${[...list.children].indexOf(el) + Number(list.getAttribute('start') ?? 1)}. ` : '- ';
      marked = true;
    }
    if (formula) inFormula++;
    for (const child of el.childNodes) walk(child, level + (scriptOf(el, child) ? 1 : 0));
    if (formula) inFormula--;
    if (block) breakLine();
  };
  walk(node);
  return out.replace(/\n{3,}/g, '\n\n').trim();
}

/** The text a stretch of top-level tokens shows. */
function shownText(tokens: Token[], src: string): string {
  // Code as plain text and nothing drawn: only the text matters here.
  const env: BlockEnv = { ...newEnv(splitLines(src), false), plain: true, previews: new Map() };
  return textOf(sanitizeToFragment(md.renderer.render(tokens, md.options, env as unknown as Env)));
}

const ALIGN: Record<string, string> = { 'text-align:left': ':--', 'text-align:center': ':-:', 'text-align:right': '--:' };

/**
 * A table's Markdown made again from the cells it draws, each cell's source as written: a row may
 * hold cells past the header's count, which are not drawn, and a table written without its outer
 * pipes would paste as a line of a command. Every row gets its outer pipes.
 */
function drawnTable(block: Token[]): string {
  const rows: string[] = [];
  let cells: string[] = [];
  let rule: string[] = [];
  for (let k = 0; k < block.length; k++) {
    const token = block[k];
    if (token.type === 'tr_open') cells = [];
    else if (token.type === 'th_open' || token.type === 'td_open') {
      const inline = block[k + 1];
      cells.push((inline?.type === 'inline' ? inline.content : '').replace(/\|/g, '\\|'));
      if (token.type === 'th_open') rule.push(ALIGN[token.attrGet('style') ?? ''] ?? '---');
    } else if (token.type === 'tr_close') {
      rows.push(`| ${cells.join(' | ')} |`);
      if (rule.length) rows.push(`| ${rule.join(' | ')} |`);
      rule = [];
    }
  }
  return rows.join('\n') + '\n';
}

/** A reply's text as its Copy takes it. */
export function copiedText(text: string): string {
  // Reasoning between thinking tags is shown apart from the answer, not as part of it.
  const src = mayHoldThinking(text) ? splitThinking(text).answer : text;
  const tokens = md.parse(src, {});
  const { starts } = splitLines(src);
  const lineAt = (line: number) => (line < starts.length ? starts[line] : src.length);
  let out = '';
  let at = 0;
  // After a block that shows nothing, the blank lines that set it apart go with it.
  let dropGap = false;
  for (let i = 0; i < tokens.length; i++) {
    const first = tokens[i];
    if (first.level !== 0 || !first.map) continue;
    let last = i;
    for (let depth = 0; last < tokens.length; last++) {
      depth += tokens[last].nesting;
      if (depth <= 0) break;
    }
    const block = tokens.slice(i, last + 1);
    const start = lineAt(first.map[0]);
    const end = lineAt(first.map[1]);
    if (!dropGap) out += src.slice(at, start);
    const source = src.slice(start, end);
    dropGap = false;
    if (first.type === 'table_open' && !unlikeSource(block)) out += drawnTable(block);
    else if (!unlikeSource(block)) out += source;
    else if (first.type === 'fence' || first.type === 'code_block') out += withBidiControlsShown(source);
    else {
      const shown = shownText(block, src);
      if (shown) out += shown + (source.endsWith('\n') ? '\n' : '');
      else dropGap = true;
    }
    at = end;
    i = last;
  }
  if (!dropGap) out += src.slice(at);
  return withoutUndrawn(out).replace(/^(?:[ \t]*\r?\n)+/, '').trimEnd();
}
