// Everything that becomes HTML in a message passes through here. The model's own HTML is
// allowed only as far as it cannot run code, restyle the page or navigate it.
import DOMPurify from 'dompurify';

const purify = DOMPurify(window);

const OPEN_SCHEMES = /^(https?|mailto|tel):/i;
// The only inline styles kept: table-cell alignment from Markdown tables, and those inside
// formulas, whose layout the math renderer writes as inline styles. Formulas are marked with a
// value drawn at start, which an answer cannot know, so its own HTML cannot claim to be one.
export const FORMULA_MARK = crypto.getRandomValues(new Uint32Array(2)).join('');
const CELL_ALIGN = /^text-align:\s*(left|right|center);?$/;

purify.addHook('uponSanitizeAttribute', (node, data) => {
  if (data.attrName !== 'style') return;
  const el = node as Element;
  const inFormula = el.closest?.(`[data-formula="${FORMULA_MARK}"]`) != null;
  const cellAlign = (el.tagName === 'TD' || el.tagName === 'TH') && CELL_ALIGN.test(data.attrValue);
  if (!inFormula && !cellAlign) data.keepAttr = false;
});

purify.addHook('afterSanitizeAttributes', (node) => {
  const el = node as Element;
  if (el.tagName === 'A') {
    const href = el.getAttribute('href');
    if (href !== null && OPEN_SCHEMES.test(href)) {
      el.setAttribute('target', '_blank');
      el.setAttribute('rel', 'noopener noreferrer');
    } else {
      // A link to anything else (a relative path, a fragment) would navigate the page itself.
      el.removeAttribute('href');
      el.removeAttribute('target');
    }
  } else if (el.tagName === 'IMG') {
    el.setAttribute('loading', 'lazy');
    el.setAttribute('referrerpolicy', 'no-referrer');
  }
});

const CONFIG = {
  ADD_TAGS: ['semantics', 'annotation'],
  ADD_ATTR: ['target'],
  // A style sheet or a form in an answer would reach beyond the message.
  FORBID_TAGS: ['style', 'form', 'input', 'textarea', 'select', 'option', 'link', 'meta', 'base'],
  FORBID_ATTR: ['srcset', 'formaction', 'autofocus'],
  ALLOW_DATA_ATTR: true,
};

/** Sanitised markup as a fragment ready to be inserted. */
export function sanitizeToFragment(html: string): DocumentFragment {
  return purify.sanitize(html, { ...CONFIG, RETURN_DOM_FRAGMENT: true }) as DocumentFragment;
}

/** Sanitised markup as text. */
export function sanitizeToString(html: string): string {
  return purify.sanitize(html, CONFIG) as string;
}

export function isOpenableUrl(href: string): boolean {
  return OPEN_SCHEMES.test(href);
}
