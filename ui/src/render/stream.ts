// A message rendered block by block. The text is cut into top-level Markdown blocks; a block is
// frozen (its DOM kept, its text never parsed again) as soon as nothing written after it can
// change it, and only the blocks after the last such boundary are parsed and rendered again, at
// most once per frame. A block waiting for something (a library chunk, a diagram) is rendered
// again once that has arrived.
import type { Env, Token } from 'markdown-it';
import { closesFence, newEnv, splitLines, type Lines } from './env';
import type { FigurePreview } from './figure';
import { wireClicks } from './clicks';
import { isIdle, onSettle, whenIdle } from './lazy';
import { md, type BlockEnv } from './markdown';
import { destroyCharts, drawChart } from './openui/chart';
import type { ChartSpec } from './openui/parse';
import { sanitizeToFragment } from './sanitize';

export interface MessageRenderer {
  update(fullText: string): void;
  finish(fullText: string): void;
  destroy(): void;
}

interface Block {
  first: number; // index of its first token
  last: number; // index of its last token
  map: [number, number];
}

interface Shown {
  el: HTMLElement;
  html: string;
  charts: ChartSpec[];
}

interface Frozen extends Shown {
  source: string;
  offset: number;
  pending: boolean;
  themed: boolean;
}

const renderers = new Set<BlockRenderer>();

/**
 * Draws the diagrams, figures and charts of every rendered message again in the page's current
 * theme; the application calls it when the theme changes.
 */
export function themeChanged(): void {
  for (const renderer of renderers) renderer.redrawThemed();
}

/** The top-level blocks of a token stream. */
function topLevelBlocks(tokens: Token[]): Block[] {
  const blocks: Block[] = [];
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token.level !== 0 || !token.map) continue;
    let last = i;
    if (token.nesting === 1) {
      let depth = 0;
      for (; last < tokens.length; last++) {
        depth += tokens[last].nesting;
        if (depth === 0) break;
      }
    }
    blocks.push({ first: i, last: Math.min(last, tokens.length - 1), map: token.map as [number, number] });
    i = last;
  }
  return blocks;
}

const BLANK = /^[ \t]*$/;

/** A block whose end is written into its own text, so that nothing after it can extend it. */
function endsItself(block: Block, tokens: Token[], split: Lines): boolean {
  const token = tokens[block.first];
  if (token.type === 'hr') return true;
  if (token.type === 'heading_open') return token.markup.startsWith('#');
  if (token.type === 'math_block') return (token.meta as { closed: boolean }).closed;
  if (token.type === 'fence') {
    const last = block.map[1] - 1;
    return last > block.map[0] && closesFence(token.markup)(split.lines[last] ?? '', false);
  }
  return false;
}

/**
 * How many leading blocks can be frozen: those before the last boundary that no later text can
 * move. A boundary is final when the block before it closed itself, or when a blank line
 * separates the blocks and the next block's first line is complete (so that it cannot yet turn
 * out to continue a list or a code block above it).
 */
function frozenCount(blocks: Block[], tokens: Token[], split: Lines): number {
  for (let k = blocks.length - 1; k >= 1; k--) {
    const start = blocks[k].map[0];
    if (endsItself(blocks[k - 1], tokens, split)) return k;
    if (start >= 1 && start < split.complete && BLANK.test(split.lines[start - 1])) return k;
  }
  return 0;
}

const nextFrame: (run: () => void) => () => void =
  typeof requestAnimationFrame === 'function'
    ? (run) => {
        const id = requestAnimationFrame(run);
        return () => cancelAnimationFrame(id);
      }
    : (run) => {
        const id = setTimeout(run, 16);
        return () => clearTimeout(id);
      };

export class BlockRenderer implements MessageRenderer {
  private text = '';
  private frozenOffset = 0;
  private readonly frozen: Frozen[] = [];
  private live: Shown[] = [];
  private waiting = new Set<Frozen>();
  private livePending = false;
  private cancelFrame: (() => void) | null = null;
  private readonly previews = new Map<string, FigurePreview>();
  private readonly stopListening: () => void;
  private readonly unwireClicks: () => void;
  private destroyed = false;
  private finished = false;
  /** Characters parsed by the last render, to show that a delta costs the same late and early. */
  lastParsed = 0;

  constructor(private readonly root: HTMLElement) {
    root.classList.add('qm-markdown');
    renderers.add(this);
    this.unwireClicks = wireClicks(root);
    this.stopListening = onSettle(() => {
      if (this.waiting.size > 0 || this.livePending) this.schedule();
    });
  }

  update(fullText: string): void {
    if (this.destroyed) return;
    this.text = fullText;
    this.schedule();
  }

  finish(fullText: string): void {
    if (this.destroyed) return;
    this.text = fullText;
    this.render(true);
  }

  /** Renders what is waiting now instead of at the next frame. */
  flush(): void {
    if (!this.destroyed) this.render(false);
  }

  /** Resolves once everything awaited has arrived and been rendered. */
  async settled(): Promise<void> {
    for (let round = 0; round < 100; round++) {
      await whenIdle();
      this.flush();
      if (isIdle() && this.waiting.size === 0 && !this.livePending) return;
    }
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.cancelFrame?.();
    this.stopListening();
    renderers.delete(this);
    this.unwireClicks();
    destroyCharts(this.root);
  }

  private schedule(): void {
    if (this.cancelFrame || this.destroyed) return;
    this.cancelFrame = nextFrame(() => {
      this.cancelFrame = null;
      this.render(false);
    });
  }

  private render(finish: boolean): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    this.restartIfRewritten();
    if (finish) this.finished = true;
    for (const block of [...this.waiting]) this.renderAgain(block);
    if (this.frozenOffset >= this.text.length && this.live.length === 0 && this.finished) return;

    const final = this.finished;
    const tail = this.text.slice(this.frozenOffset);
    this.lastParsed = tail.length;
    const split = splitLines(tail);
    const parseEnv = this.env(split, !final);
    const tokens = md.parse(tail, parseEnv as unknown as Env);
    const blocks = topLevelBlocks(tokens);
    const freeze = final ? blocks.length : frozenCount(blocks, tokens, split);

    const previous = this.live;
    const frozenBefore = this.frozen.length;
    const shown: Shown[] = [];
    this.livePending = false;
    blocks.forEach((block, i) => {
      const env = this.env(split, i >= freeze);
      const html = md.renderer.render(tokens.slice(block.first, block.last + 1), md.options, env as unknown as Env);
      const old = previous[i];
      let item: Shown;
      if (old && old.html === html) {
        item = old;
        previous[i] = undefined as unknown as Shown;
      } else {
        item = { el: this.blockElement(html), html, charts: env.charts };
      }
      this.drawCharts(item);
      if (i < freeze) {
        const from = split.starts[block.map[0]];
        const to = block.map[1] < split.starts.length ? split.starts[block.map[1]] : tail.length;
        const frozen: Frozen = {
          ...item,
          source: tail.slice(from, to),
          offset: this.frozenOffset + from,
          pending: env.pending,
          themed: env.themed,
        };
        this.frozen.push(frozen);
        if (env.pending) this.waiting.add(frozen);
      } else {
        if (env.pending) this.livePending = true;
        shown.push(item);
      }
    });

    // Put this frame's elements in order after the blocks frozen before it, keeping in place
    // those that did not change.
    for (const old of previous) {
      if (!old) continue;
      destroyCharts(old.el);
      old.el.remove();
    }
    let anchor: HTMLElement | null = frozenBefore > 0 ? this.frozen[frozenBefore - 1].el : null;
    for (const item of [...this.frozen.slice(frozenBefore), ...shown]) {
      const inPlace = item.el.parentNode === this.root && item.el.previousElementSibling === anchor;
      if (!inPlace) {
        if (anchor) anchor.after(item.el);
        else this.root.prepend(item.el);
      }
      anchor = item.el;
    }
    this.live = shown;
    if (freeze > 0) {
      const next = blocks[freeze];
      this.frozenOffset = next ? this.frozenOffset + split.starts[next.map[0]] : this.text.length;
    }
    if (final) {
      this.frozenOffset = this.text.length;
      this.live = [];
    }
  }

  /** Renders the frozen blocks drawn in the theme's colours again, and the open ones. */
  redrawThemed(): void {
    for (const block of this.frozen) if (block.themed) this.renderAgain(block, true);
    for (const item of this.live) {
      destroyCharts(item.el);
      item.html = '';
    }
    this.schedule();
  }

  /** A frozen block that was waiting (or whose colours changed) is rendered again from its own text. */
  private renderAgain(block: Frozen, redraw = false): void {
    const split = splitLines(block.source);
    const env = this.env(split, false, block.offset);
    const tokens = md.parse(block.source, env as unknown as Env);
    const html = md.renderer.render(tokens, md.options, env as unknown as Env);
    block.pending = env.pending;
    if (env.pending) this.waiting.add(block);
    else this.waiting.delete(block);
    if (redraw || html !== block.html) {
      destroyCharts(block.el);
      block.el.replaceChildren(sanitizeToFragment(html));
      block.html = html;
      block.charts = env.charts;
    }
    this.drawCharts(block);
  }

  /** update() is given the whole text so far; text that no longer begins as before starts over. */
  private restartIfRewritten(): void {
    const last = this.frozen[this.frozen.length - 1];
    if (!last) return;
    if (this.text.length >= this.frozenOffset && this.text.startsWith(last.source, last.offset)) return;
    for (const block of this.frozen) {
      destroyCharts(block.el);
      block.el.remove();
    }
    for (const item of this.live) {
      destroyCharts(item.el);
      item.el.remove();
    }
    this.frozen.length = 0;
    this.live = [];
    this.waiting.clear();
    this.frozenOffset = 0;
    this.finished = false;
  }

  private env(split: Lines, live: boolean, offset = this.frozenOffset): BlockEnv {
    return { ...newEnv(split, live, offset), previews: this.previews };
  }

  private blockElement(html: string): HTMLElement {
    const el = document.createElement('div');
    el.className = 'qm-block';
    el.append(sanitizeToFragment(html));
    return el;
  }

  private drawCharts(item: Shown): void {
    if (item.charts.length === 0) return;
    const figures = item.el.querySelectorAll('figure.qm-chart');
    item.charts.forEach((spec, i) => {
      const figure = figures[i];
      if (figure && !drawChart(figure, spec)) this.livePending = true;
    });
  }
}

export function createMessageRenderer(el: HTMLElement): BlockRenderer {
  return new BlockRenderer(el);
}
