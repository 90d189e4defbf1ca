// A block's markup and its elements: what a rendered block keeps, and how its markup is made
// (from its tokens, from its own text, or cut down) and turned into sanitised elements. Apart
// so that the finished blocks, the open ones and the chunks make them the same way.
import type { Env } from 'markdown-it';
import { escapeHtml, splitLines, type Lines } from './env';
import type { Block, Parsed } from './blocks';
import { cutSource, type Cut } from './big';
import { deferInView, forgetInView } from './inview';
import { md, parseInline, type BlockEnv } from './markdown';
import { destroyCharts } from './openui/chart';
import type { ChartSpec } from './openuiTypes';
import { ownMarkup, sanitizeToFragment } from './sanitize';

export interface Shown {
  el: HTMLElement;
  html: string;
  charts: ChartSpec[];
  /** Its elements that wait to come into view. */
  deferred: Element[];
}

export interface Frozen extends Shown {
  source: string;
  offset: number;
  pending: boolean;
  themed: boolean;
  /** Shown whole after being shown cut down. */
  whole: boolean;
  /** About how many elements its markup made. */
  elements: number;
  /** How it is cut down while not shown whole. */
  cut: Cut | null;
  /** Its elements are let go with its chunk's, far from the view. */
  away: boolean;
}

/** The environment of one render pass: of a text whose lines are `split`, starting at `offset`. */
export type EnvOf = (split: Lines, live: boolean, offset?: number) => BlockEnv;

export interface Markup {
  html: string;
  env: BlockEnv;
}

// The wrapper of a block sanitised with others: the renderer's own, so that its class stays.
const BLOCK_OPEN = ownMarkup('<div class="qm-block">');

/**
 * A block's markup from its tokens: finished, or `open` (still being written); `own` when it
 * holds HTML of the answer's own.
 */
export function blockHtml(envOf: EnvOf, parsed: Parsed, block: Block, open: boolean): Markup & { own: boolean } {
  const env = envOf(parsed.split, open, parsed.offset);
  const tokens = parsed.tokens.slice(block.first, block.last + 1);
  parseInline(parsed.src, tokens, env);
  const own = tokens.some((t) => t.type === 'html_block' || t.children?.some((c) => c.type === 'html_inline'));
  return { html: md.renderer.render(tokens, md.options, env as unknown as Env), env, own };
}

/** A big block's first lines, rendered plainly, and a note saying so. */
export function cutHtml(envOf: EnvOf, source: string, cut: Cut, finished: boolean): Markup {
  const start = cutSource(source, cut.lines);
  const env: BlockEnv = { ...envOf(splitLines(start), false), plain: true };
  const html = md.renderer.render(md.parse(start, env as unknown as Env), md.options, env as unknown as Env);
  const button = finished && cut.button ? ` <button type="button" class="qm-show-whole">${escapeHtml(cut.button)}</button>` : '';
  // The note and its button are the renderer's own, so the sanitiser keeps their classes.
  return { html: html + ownMarkup(`<p class="qm-cut-note" role="note">${escapeHtml(cut.note)}${button}</p>\n`), env };
}

/** A finished block's markup from its own text: cut down, unless it was asked for whole. */
export function markupOf(envOf: EnvOf, block: Frozen): Markup {
  if (block.cut && !block.whole) return cutHtml(envOf, block.source, block.cut, true);
  const env = envOf(splitLines(block.source), false, block.offset);
  return { html: md.renderer.render(md.parse(block.source, env as unknown as Env), md.options, env as unknown as Env), env };
}

export function blockElement(html: string, charts: ChartSpec[]): Shown {
  const el = document.createElement('div');
  el.className = 'qm-block';
  el.append(sanitizeToFragment(html));
  return { el, html, charts, deferred: deferInView(el) };
}

/**
 * The elements of blocks rendered from Markdown, sanitised in one go; a block holding HTML of
 * the answer's own (which need not be balanced) is sanitised alone, so that it cannot reach
 * into its neighbours.
 */
export function blockElements(entries: Array<Markup & { own: boolean; shown?: Shown }>): void {
  const together = entries.filter((entry) => !entry.own);
  if (together.length > 1) {
    const fragment = sanitizeToFragment(together.map((entry) => `${BLOCK_OPEN}${entry.html}</div>`).join(''));
    const els = [...fragment.children] as HTMLElement[];
    if (els.length === together.length && els.every((el) => el.tagName === 'DIV' && el.className === 'qm-block')) {
      together.forEach((entry, i) => {
        entry.shown = { el: els[i], html: entry.html, charts: entry.env.charts, deferred: deferInView(els[i]) };
      });
    }
  }
  for (const entry of entries) if (!entry.shown) entry.shown = blockElement(entry.html, entry.env.charts);
}

/** A finished block's element given its markup anew; kept as it is when that is unchanged, unless `redraw`. */
export function replaceMarkup(block: Frozen, { html, env }: Markup, redraw: boolean): void {
  if (!redraw && html === block.html) return;
  destroyCharts(block.el);
  forgetInView(block.deferred);
  block.el.replaceChildren(sanitizeToFragment(html));
  block.deferred = deferInView(block.el);
  block.html = html;
  block.charts = env.charts;
}

export function removeShown(item: Shown): void {
  destroyCharts(item.el);
  forgetInView(item.deferred);
  item.el.remove();
}

/** Puts `el` in `root` right after `anchor` (first when null), unless it is there already. */
export function place(root: HTMLElement, el: HTMLElement, anchor: HTMLElement | null): void {
  const inPlace = el.parentNode === root && el.previousElementSibling === anchor;
  if (inPlace) return;
  if (anchor) anchor.after(el);
  else root.prepend(el);
}
