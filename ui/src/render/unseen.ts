// The parts of rendered markup that are there but not seen: a copy of the markup leaves their
// text out, whether it is a reply's Copy or a selection the reader copies.

const SVG_NS = 'http://www.w3.org/2000/svg';
const MATH_NS = 'http://www.w3.org/1998/Math/MathML';
// Formula parts drawn as blank room, or kept beside the formula for other readers.
const UNDRAWN_MATH = new Set(['mphantom', 'annotation', 'annotation-xml']);
// Each level of scripts is drawn smaller; a fifth is under a quarter of the text's size, some
// 3 px, and the levels after it smaller still: text that is there but cannot be read.
const SCRIPTED = new Set(['msub', 'msup', 'msubsup', 'munder', 'mover', 'munderover', 'mmultiscripts', 'mroot', 'mfrac']);
export const SCRIPT_LEVELS_DRAWN = 4;

/** Whether a child of a formula's element stands a script level below it (all but a base; a fraction's parts). */
export function scriptOf(el: Element, child: Node): boolean {
  return el.namespaceURI === MATH_NS && SCRIPTED.has(el.localName) && (el.localName === 'mfrac' || child !== el.firstElementChild);
}

/**
 * Whether an element's text is left out: a figure's, which an answer can hide in more ways than
 * can be told apart from drawing (no size, no paint, off its box, under a mask, in its
 * definitions), and the parts of a formula that are not drawn.
 */
export function undrawn(el: Element): boolean {
  if (el.namespaceURI === SVG_NS) return true;
  if (UNDRAWN_MATH.has(el.localName)) return true;
  // KaTeX draws a phantom's part of a formula in no colour at all.
  // (The style is read only where its text names that colour: reading it costs.)
  if (el.getAttribute?.('style')?.includes('transparent') && (el as HTMLElement).style?.color === 'transparent') return true;
  // Of a formula's alternatives only the first is drawn.
  return el.parentElement?.localName === 'semantics' && el.previousElementSibling !== null;
}

// A formula can place its parts where they are not seen: back over the text before it with a
// negative space, over its neighbours with a lap (a box of no width), under a rule, or off its
// line in a raised or lowered box. What KaTeX drew says where each part goes, in the
// formula's own ems; the width of a run of text is reckoned from its characters, which is
// near enough to tell a part placed over another or outside the formula from one beside it.

/** A part of a formula that draws ink: a run of text or a rule. */
interface Part {
  el: Element;
  text: boolean;
  from: number;
  to: number;
  // Parts stacked above one another (a fraction's, a matrix's rows) are apart.
  row: string;
  // How far the formula has gone back by negative spaces before this part, in ems.
  back: number;
}

const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]|[\u{20000}-\u{3fffd}]|\p{Extended_Pictographic}/u;

function textWidth(text: string): number {
  let width = 0;
  for (const c of text) width += /\s/.test(c) ? 0.3 : WIDE.test(c) ? 1 : 0.5;
  return width;
}

const LENGTHS = new Map<string, RegExp>();

/** A length KaTeX set in an element's style, in ems. */
function ems(el: Element, property: string): number {
  const style = el.getAttribute('style');
  if (!style) return 0;
  let pattern = LENGTHS.get(property);
  if (!pattern) LENGTHS.set(property, (pattern = new RegExp(`(?:^|;)\\s*${property}\\s*:\\s*(-?[\\d.]+)em`)));
  const m = pattern.exec(style);
  return m ? Number(m[1]) || 0 : 0;
}

const ownText = (el: Element) => [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.nodeValue ?? '').join('');

// A raised or lowered box out of its line: beyond this, in ems, it stands over the lines around
// it, or past the top or bottom of the formula's own room (KaTeX keeps no more room for it).
const LIFTED = 1;
// A part placed over another by more than this share of the narrower one hides both.
const OVER = 0.5;
// The widest a symbol made of glyphs drawn over one another is, in ems.
const GLYPH = 1;
// Pairs of parts drawn over one another that a formula is looked at for.
const PAIRS = 100_000;

/** The elements of a formula's drawing (its `.katex-html`) whose text is drawn where it is not seen. */
export function movedParts(html: Element): Set<Element> {
  const parts: Part[] = [];
  const moved = new Set<Element>();
  let x = 0;
  let back = 0;
  let rows = 0;
  const walk = (el: Element, row: string, lift: number): void => {
    for (const child of el.children) {
      const cls = child.classList;
      // The stacks' own filler.
      if (cls.contains('vlist-s')) continue;
      if (cls.contains('mspace')) {
        const space = ems(child, 'margin-right');
        x += space;
        if (space < 0) back += space;
        continue;
      }
      if (cls.contains('katex-rule')) {
        const width = ems(child, 'border-right-width');
        if (width > 0 && ems(child, 'border-top-width') > 0) parts.push({ el: child, text: false, from: x, to: x + width, row, back });
        x += width;
        continue;
      }
      const text = ownText(child);
      if (text.replace(/[\s\u200b]/g, '')) {
        const width = textWidth(text);
        parts.push({ el: child, text: true, from: x, to: x + width, row, back });
        x += width;
        if (Math.abs(lift) > LIFTED) moved.add(child);
      }
      const lap = cls.contains('rlap') ? 0 : cls.contains('llap') ? 1 : cls.contains('clap') ? 0.5 : -1;
      const start = x;
      const first = parts.length;
      if (cls.contains('vlist')) {
        // Each stacked part starts where the stack does; the stack is as wide as its widest.
        const stacked = [...child.children].filter((c) => /(?:^|;)\s*top\s*:/.test(c.getAttribute('style') ?? ''));
        let end = start;
        for (const part of stacked) {
          x = start;
          // A box raised alone: the stack's only part (not a script's, which is set by its own
          // rules), moved by its top past its strut.
          const strut = part.querySelector(':scope > .pstrut');
          const script = child.parentElement?.parentElement?.parentElement?.classList.contains('msupsub');
          const raised = stacked.length === 1 && strut && !script ? -(ems(part, 'top') + ems(strut, 'height')) : 0;
          walk(part, `${row}/${rows++}`, lift + raised);
          end = Math.max(end, x);
        }
        x = end;
      } else {
        walk(child, row, lift);
      }
      if (lap >= 0) {
        // A lap takes no room: its parts are drawn over what stands after it (right), before it (left) or both.
        const width = x - start;
        for (let i = first; i < parts.length; i++) {
          parts[i].from -= width * lap;
          parts[i].to -= width * lap;
        }
        x = start;
      }
    }
  };
  walk(html, '', 0);
  // Taken back before the formula's start: over the text before it, or out of sight. (A lap
  // or a limit wider than its sign may stand out a little past the start, as typesetting does.)
  for (const part of parts) if (part.text && part.back < -GLYPH && -part.from > (part.to - part.from) * OVER) moved.add(part.el);
  const overlap = (a: Part, b: Part) => Math.min(a.to, b.to) - Math.max(a.from, b.from);
  const byRow = new Map<string, Part[]>();
  for (const part of parts) {
    const row = byRow.get(part.row);
    if (row) row.push(part);
    else byRow.set(part.row, [part]);
  }
  let budget = PAIRS;
  for (const row of byRow.values()) {
    // Each part against those that start before it ends, in the order they start.
    row.sort((a, b) => a.from - b.from);
    const stretches: Array<{ from: number; to: number; parts: Part[] }> = [];
    for (let i = 0; i < row.length; i++) {
      const a = row[i];
      for (let j = i + 1; j < row.length && row[j].from < a.to; j++) {
        if (--budget < 0) {
          // Drawn over itself more than any formula is: none of its text can be read.
          for (const part of parts) if (part.text) moved.add(part.el);
          return moved;
        }
        const b = row[j];
        if (!a.text && !b.text) continue;
        // Text under a rule is covered.
        if (a.text !== b.text) {
          const text = a.text ? a : b;
          if (overlap(a, b) > (text.to - text.from) * OVER) moved.add(text.el);
          continue;
        }
        if (overlap(a, b) > Math.min(a.to - a.from, b.to - b.from) * OVER) {
          stretches.push({ from: Math.max(a.from, b.from), to: Math.min(a.to, b.to), parts: [a, b] });
        }
      }
    }
    // Text over text: a symbol drawn over another makes one symbol (≠ is = under a stroke), but
    // where the stretch drawn twice is wider than a glyph, none of what is drawn there can be read.
    stretches.sort((a, b) => a.from - b.from);
    const merged: typeof stretches = [];
    for (const stretch of stretches) {
      const last = merged[merged.length - 1];
      if (last && stretch.from <= last.to) {
        last.to = Math.max(last.to, stretch.to);
        last.parts.push(...stretch.parts);
      } else merged.push({ ...stretch, parts: [...stretch.parts] });
    }
    for (const stretch of merged) if (stretch.to - stretch.from > GLYPH) for (const part of stretch.parts) moved.add(part.el);
  }
  return moved;
}
