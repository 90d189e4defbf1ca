// Everything that becomes HTML in a message passes through here. A block's markup mixes two
// kinds of element: those the renderer wrote itself (Markdown's elements, code blocks, formulas,
// charts) and those an answer wrote as raw HTML. The renderer marks every element of its own
// with a value drawn at start, which an answer cannot know; the mark is taken off here (a
// Markdown image is the answer's: its address is the answer's). An answer's own elements keep
// only the attributes listed below: no class, id, style or data-* to look like the page's own
// controls, nothing that reaches outside the message (popovers, invoker commands, form and
// label links, names shared with the page), nothing that starts a fetch. A plain image is given
// its address by pictures.ts once its sizes are known.
import DOMPurify from 'dompurify';
import { withoutBidiControls } from '../lib/bidi';
import { placePictures, remotePictureAllowed } from './pictures';

const purify = DOMPurify(window);

const OPEN_SCHEMES = /^(https?|mailto|tel):/i;
const SVG_NS = 'http://www.w3.org/2000/svg';
const MATH_NS = 'http://www.w3.org/1998/Math/MathML';

function randomHex(words: number): string {
  return [...crypto.getRandomValues(new Uint32Array(words))].map((w) => w.toString(16).padStart(8, '0')).join('');
}

const OWN = randomHex(4);
const OWN_ATTR = 'data-qm-own';
/** Formulas carried a mark of their own before every own element was marked; kept for the math renderer. */
export const FORMULA_MARK = randomHex(2);
// Ids of an answer's SVG are given a prefix the page's own ids never start with.
const ID_PREFIX = 'qmu' + OWN.slice(0, 8);

/**
 * The renderer's own markup, every element marked as such. Only for markup the renderer built
 * with all text escaped: every "<" in it opens one of its own tags.
 */
export function ownMarkup(html: string): string {
  return html.replace(/<([a-zA-Z][a-zA-Z0-9:-]*)(?=[\s/>])/g, `<$1 ${OWN_ATTR}="${OWN}"`);
}

/** The attribute that marks a Markdown token's element as the renderer's own. */
export const ownAttribute: [string, string] = [OWN_ATTR, OWN];

// What an answer's HTML elements may carry. Not "dir": on a <bdo> it reverses the text inside,
// a link's text among it.
const HTML_ANY = new Set(['title', 'lang']);
const HTML_BY_TAG: Record<string, string[]> = {
  a: ['href'],
  img: ['src', 'alt', 'width', 'height'],
  td: ['colspan', 'rowspan', 'align', 'valign', 'scope', 'headers', 'abbr'],
  th: ['colspan', 'rowspan', 'align', 'valign', 'scope', 'headers', 'abbr'],
  tr: ['align', 'valign'],
  col: ['span'],
  colgroup: ['span'],
  ol: ['start', 'reversed', 'type'],
  li: ['value'],
  details: ['open'],
  blockquote: ['cite'],
  q: ['cite'],
  del: ['cite', 'datetime'],
  ins: ['cite', 'datetime'],
  time: ['datetime'],
  data: ['value'],
  meter: ['value', 'min', 'max', 'low', 'high', 'optimum'],
  progress: ['value', 'max'],
  // Not "color": a colour that reads on one theme may vanish into the other's background.
  font: ['size'],
  button: ['disabled'],
};

// What an answer's SVG elements may carry: geometry, paint, text, gradients, filters and the
// references between them, all within the figure. "overflow" is not among them, so a figure
// never paints outside its own box.
const SVG_ATTRS = new Set(
  (
    'viewbox preserveaspectratio width height x y x1 y1 x2 y2 cx cy r rx ry fx fy fr d points pathlength ' +
    'transform fill fill-opacity fill-rule stroke stroke-width stroke-linecap stroke-linejoin stroke-dasharray ' +
    'stroke-dashoffset stroke-opacity stroke-miterlimit opacity color visibility display vector-effect paint-order ' +
    'shape-rendering text-rendering color-interpolation color-interpolation-filters font-size font-family ' +
    'font-weight font-style font-variant text-anchor dominant-baseline alignment-baseline baseline-shift ' +
    'letter-spacing word-spacing text-decoration writing-mode dx dy rotate textlength lengthadjust startoffset ' +
    'method spacing side offset stop-color stop-opacity gradientunits gradienttransform spreadmethod ' +
    'patternunits patterncontentunits patterntransform clippathunits maskunits maskcontentunits clip-path ' +
    'clip-rule mask filter filterunits primitiveunits marker-start marker-mid marker-end markerwidth ' +
    'markerheight markerunits refx refy orient flood-color flood-opacity lighting-color stddeviation in in2 ' +
    'result operator k1 k2 k3 k4 mode values type tablevalues slope intercept amplitude exponent scale ' +
    'xchannelselector ychannelselector basefrequency numoctaves seed stitchtiles radius kernelmatrix order ' +
    'divisor bias targetx targety edgemode preservealpha surfacescale diffuseconstant specularconstant ' +
    'specularexponent azimuth elevation z pointsatx pointsaty pointsatz limitingconeangle attributename ' +
    'from to by dur begin end repeatcount repeatdur keytimes keysplines keypoints calcmode additive accumulate ' +
    'path systemlanguage id href xlink:href'
  ).split(' '),
);
// Timing that names no element (an id's event would tie a figure to the page's elements).
const SVG_TIMING = new Set(['begin', 'end']);
const PLAIN_TIMING = /^(?:[\d.\s;:+-]|ms|s|min|h|indefinite)*$/;
// CSS functions an SVG value may use besides url(#…): colours, the theme's variables, sizes and
// transforms. Anything else (image-set(), a url() elsewhere, an escape) may fetch.
const SVG_FUNCTIONS = new Set(
  'rgb rgba hsl hsla hwb lab lch oklab oklch color color-mix var calc min max clamp matrix translate translatex translatey scale scalex scaley rotate skewx skewy'.split(' '),
);
const LOCAL_URL = /url\(\s*(['"]?)#([^'"()\s\\]+)\1\s*\)/gi;

// Not "scriptlevel": a high one draws a formula's text at no size at all.
const MATH_ATTRS = new Set(['mathvariant', 'displaystyle', 'display', 'fence', 'stretchy', 'separator', 'lspace', 'rspace', 'accent', 'accentunder', 'linethickness', 'columnalign', 'rowalign', 'columnspan', 'rowspan']);

// Spaces and rules in a formula, kept only as small as a formula needs: a large one moves the
// text after it out of sight.
const MATH_LENGTHS = new Set(['lspace', 'rspace', 'linethickness']);
const MATH_LENGTH_LIMITS: Record<string, number> = { '': 2, em: 2, ex: 4, px: 24, '%': 200 };
const MATH_LENGTH = /^\s*(\d*\.?\d+)\s*(em|ex|px|%|)\s*$/i;
const MATH_LENGTH_WORDS = /^\s*(?:(?:very){0,2}(?:thin|thick)mathspace|mediummathspace|thin|medium|thick)\s*$/i;

function smallMathLength(value: string): boolean {
  const m = MATH_LENGTH.exec(value);
  if (!m) return MATH_LENGTH_WORDS.test(value);
  return Number(m[1]) <= MATH_LENGTH_LIMITS[m[2].toLowerCase()];
}

/** Whether an SVG attribute value refers to nothing outside its figure. */
export function svgValueIsLocal(value: string): boolean {
  const rest = value.replace(LOCAL_URL, '');
  if (rest.includes('\\')) return false;
  for (const m of rest.matchAll(/([a-z-]*)\s*\(/gi)) {
    if (!SVG_FUNCTIONS.has(m[1].toLowerCase())) return false;
  }
  return true;
}

function answerMayKeep(el: Element, name: string, value: string): boolean {
  const tag = el.localName.toLowerCase();
  if (el.namespaceURI === SVG_NS) {
    if (!SVG_ATTRS.has(name)) return false;
    // A link inside a figure would navigate; other references stay within the figure.
    if (name === 'href' || name === 'xlink:href') return tag !== 'a' && /^#[^\s#]+$/.test(value);
    if (SVG_TIMING.has(name)) return PLAIN_TIMING.test(value);
    return svgValueIsLocal(value);
  }
  if (el.namespaceURI === MATH_NS) return MATH_ATTRS.has(name) && (!MATH_LENGTHS.has(name) || smallMathLength(value));
  return HTML_ANY.has(name) || (HTML_BY_TAG[tag]?.includes(name) ?? false);
}

const own = new WeakSet<Element>();

function insideSvg(el: Element): boolean {
  for (let at = el.parentElement; at; at = at.parentElement) if (at.namespaceURI === SVG_NS) return true;
  return false;
}

/** The outermost SVG elements of an answer in the markup being sanitised. */
let answerSvgs: Element[] = [];
/** The pictures of an answer in the markup being sanitised. */
let answerImgs: Element[] = [];

// What an answer may write that the page never draws, though a screen reader or a copy of its
// text would still take it: a ruby's fallback brackets (ruby is drawn), a list of suggestions
// for no field, and a figure's hidden description. They go with their content.
const NEVER_DRAWN = new Set(['rp', 'datalist', 'desc', 'metadata']);
// Elements that draw themselves and never their content, which is only for browsers that
// cannot draw them.
const FALLBACK_ONLY = new Set(['canvas', 'meter', 'progress']);

purify.addHook('uponSanitizeElement', (node, data) => {
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const el = node as Element;
  if (el.getAttribute(OWN_ATTR) === OWN) return;
  if (NEVER_DRAWN.has(data.tagName)) el.remove();
  else if (FALLBACK_ONLY.has(data.tagName)) el.replaceChildren();
});

purify.addHook('beforeSanitizeAttributes', (node) => {
  if (node.nodeType !== Node.ELEMENT_NODE) return;
  const el = node as Element;
  if (el.getAttribute(OWN_ATTR) === OWN) own.add(el);
  el.removeAttribute(OWN_ATTR);
  if (!own.has(el) && el.namespaceURI === SVG_NS && el.localName === 'svg' && !insideSvg(el)) answerSvgs.push(el);
  if (!own.has(el) && el.tagName === 'IMG') answerImgs.push(el);
});

purify.addHook('uponSanitizeAttribute', (node, data) => {
  const el = node as Element;
  if (own.has(el)) return;
  if (!answerMayKeep(el, data.attrName, data.attrValue)) data.keepAttr = false;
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
    // An answer's picture is given its address once its sizes are known (placePictures).
    el.setAttribute('loading', 'lazy');
    el.setAttribute('referrerpolicy', 'no-referrer');
  } else if (el.tagName === 'BUTTON' && !own.has(el)) {
    // Never a form's submit button, whatever form the message may one day sit in.
    el.setAttribute('type', 'button');
  }
});

/** A short stable hash, to tell figures apart without a counter that would differ between renders. */
function hash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return (h >>> 0).toString(36);
}

/**
 * An answer's figure keeps references between its own parts only: its ids get a prefix of the
 * figure's own, and a reference to an id it does not hold is dropped.
 */
function scopeSvgReferences(svg: Element): void {
  const elements = [svg, ...svg.getElementsByTagName('*')];
  const ids = new Set(elements.map((e) => e.getAttribute('id')).filter((id): id is string => id !== null));
  const prefix = `${ID_PREFIX}-${hash(svg.outerHTML)}-`;
  const scoped = (id: string): string | null => (ids.has(id) ? prefix + id : null);
  for (const el of elements) {
    for (const attr of [...el.attributes]) {
      if (attr.localName === 'id') {
        el.setAttribute('id', prefix + attr.value);
      } else if (attr.localName === 'href') {
        const target = scoped(attr.value.slice(1));
        if (target === null) el.removeAttributeNode(attr);
        else attr.value = '#' + target;
      } else if (/url\(/i.test(attr.value)) {
        let missing = false;
        const value = attr.value.replace(LOCAL_URL, (_m, _q, id: string) => {
          const target = scoped(id);
          if (target === null) missing = true;
          return `url(#${target ?? ''})`;
        });
        if (missing) el.removeAttributeNode(attr);
        else attr.value = value;
      }
    }
  }
}

const BIDI_CONTROL = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;

function insideLink(node: Node, root: Node): boolean {
  for (let at = node.parentNode; at && at !== root; at = at.parentNode) {
    if ((at as Element).localName === 'a') return true;
  }
  return false;
}

/** A link's text reads in the order it was written: direction controls are taken out of it. */
function plainLinkText(root: DocumentFragment): void {
  // Walked by hand rather than with selectors, which cost far more in the test's DOM.
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const value = text.nodeValue ?? '';
    if (BIDI_CONTROL.test(value) && insideLink(text, root)) text.nodeValue = withoutBidiControls(value);
  }
}

const CONFIG = {
  ADD_TAGS: ['semantics', 'annotation'],
  ADD_ATTR: ['target'],
  FORBID_TAGS: [
    // A style sheet or a form in an answer would reach beyond the message.
    'style', 'form', 'input', 'textarea', 'select', 'option', 'link', 'meta', 'base',
    // A modal dialog covers the window; an image map links past the link handler.
    'dialog', 'map', 'area',
    // Media play and fetch; an SVG image fetches.
    'audio', 'video', 'source', 'track', 'image', 'feimage',
  ],
  FORBID_ATTR: ['srcset', 'formaction', 'autofocus'],
  ALLOW_DATA_ATTR: true,
};

/** Sanitised markup as a fragment ready to be inserted. */
export function sanitizeToFragment(html: string): DocumentFragment {
  answerSvgs = [];
  answerImgs = [];
  let fragment: DocumentFragment;
  let imgs = new Set<Element>();
  try {
    // Markup that the parser reads as a frame set leaves the document without a body, and the
    // sanitiser then answers an empty text, not a fragment: nothing of it would be drawn.
    const clean: unknown = purify.sanitize(html, { ...CONFIG, RETURN_DOM_FRAGMENT: true });
    fragment = clean instanceof DocumentFragment ? clean : document.createDocumentFragment();
  } finally {
    const svgs = answerSvgs;
    imgs = new Set(answerImgs);
    answerSvgs = [];
    answerImgs = [];
    for (const svg of svgs) scopeSvgReferences(svg);
  }
  if (imgs.size) placePictures([...fragment.querySelectorAll('img')].filter((img) => imgs.has(img)), remotePictureAllowed);
  plainLinkText(fragment);
  return fragment;
}

/** Sanitised markup as text. */
export function sanitizeToString(html: string): string {
  const holder = document.createElement('div');
  holder.append(sanitizeToFragment(html));
  return holder.innerHTML;
}

export function isOpenableUrl(href: string): boolean {
  return OPEN_SCHEMES.test(href);
}
