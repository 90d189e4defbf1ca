// A drawn figure (a diagram or an SVG figure) taken out of its message, to copy or to save. In
// the message and in the viewer it is shown as an image, where SVG runs no script and fetches
// nothing. A copy or a file may be opened where it would, so the text handed out keeps only the
// drawing: no script, no handlers, no links, nothing that reaches outside the figure.
import DOMPurify from 'dompurify';
import { svgValueIsLocal } from './sanitize';

const purify = DOMPurify(window);
const SVG_DATA = /^data:image\/svg\+xml((?:;[^,;]*)*),/i;
const LOCAL_REF = /^#[^\s#]+$/;
const FOREIGN_URL = /url\(\s*(?!['"]?#)[^)]*\)/gi;

/** A style sheet of the figure with its fetches taken out; null when it cannot be read safely. */
function localCss(css: string): string | null {
  const kept = css.replace(/@import[^;]*;?/gi, '').replace(FOREIGN_URL, 'none');
  // Escapes and the other fetching functions could spell a fetch the patterns above miss.
  return /\\|image-set\(|\bsrc\(|@import/i.test(kept) ? null : kept;
}

purify.addHook('uponSanitizeElement', (node, data) => {
  if (data.tagName !== 'style') return;
  const css = localCss(node.textContent ?? '');
  node.textContent = css ?? '';
});

purify.addHook('uponSanitizeAttribute', (_node, data) => {
  const { attrName: name, attrValue: value } = data;
  if (name === 'href' || name === 'xlink:href' || name === 'src') data.keepAttr = LOCAL_REF.test(value);
  else if (name === 'style') data.keepAttr = localCss(value) === value;
  else if (!svgValueIsLocal(value)) data.keepAttr = false;
});

const CONFIG = {
  USE_PROFILES: { svg: true, svgFilters: true, html: true },
  // Diagram labels are HTML inside the drawing.
  ADD_TAGS: ['foreignObject'],
  HTML_INTEGRATION_POINTS: { foreignobject: true, 'annotation-xml': true },
  FORBID_TAGS: ['script', 'a', 'image', 'feImage', 'iframe', 'object', 'embed', 'link', 'meta', 'base',
    'form', 'input', 'button', 'textarea', 'select', 'audio', 'video', 'source', 'track'],
  FORBID_ATTR: ['srcset', 'formaction', 'action'],
};

/** The figure's SVG text, made safe to open anywhere; null when `src` holds no SVG drawing. */
export function figureSvgText(src: string): string | null {
  const head = SVG_DATA.exec(src);
  if (!head) return null;
  const body = src.slice(head[0].length);
  let text: string;
  try {
    text = /;base64/i.test(head[1])
      ? new TextDecoder().decode(Uint8Array.from(atob(body), (c) => c.charCodeAt(0)))
      : decodeURIComponent(body);
  } catch {
    return null;
  }
  const fragment = purify.sanitize(text, { ...CONFIG, RETURN_DOM_FRAGMENT: true });
  const svg = fragment?.querySelector('svg');
  // Serialised as XML, so that the text is a well-formed SVG file (HTML labels included).
  return svg ? new XMLSerializer().serializeToString(svg) : null;
}

/** The drawing as a PNG picture `width` by `height` (its own size), drawn at twice that where it fits. */
export async function figurePng(src: string, width: number, height: number, background: string | null): Promise<Blob> {
  const img = new Image();
  img.src = src;
  await img.decode();
  const scale = Math.max(0.1, Math.min(2, 4096 / Math.max(width, height)));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(width * scale));
  canvas.height = Math.max(1, Math.round(height * scale));
  const g = canvas.getContext('2d');
  if (!g) throw new Error('The figure could not be drawn as a picture');
  // A figure drawn for the page's theme is filled with the page's background, so its text stays
  // readable wherever the picture is pasted.
  if (background) {
    g.fillStyle = background;
    g.fillRect(0, 0, canvas.width, canvas.height);
  }
  g.drawImage(img, 0, 0, canvas.width, canvas.height);
  return new Promise((resolve, reject) => {
    try {
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('The figure could not be drawn as a picture'))), 'image/png');
    } catch {
      // A drawing the engine will not let the page read back (some hold HTML labels).
      reject(new Error('This figure can be copied as SVG only'));
    }
  });
}
