// ```mermaid blocks, drawn once their fence has closed. Mermaid is loaded on demand and runs
// with its strict security level; the drawing is shown as an image, so nothing of it runs in or
// styles the page.
import { codeHtml } from './code';
import { escapeHtml, type RenderEnv } from './env';
import { renderHost } from './host';
import { AsyncCache, type Settled } from './lazy';

export interface SvgImage {
  src: string;
  width: number;
  height: number;
}

const drawings = new AsyncCache<SvgImage>(128);
let queue: Promise<unknown> = Promise.resolve();
let drawn = 0;

/** An SVG document as an image source, sized from its viewBox (or width and height). */
export function svgImage(svg: string, width?: number, height?: number): SvgImage {
  let text = svg.trim();
  const root = /^(?:<\?xml[^>]*>\s*)?<svg\b[^>]*>/.exec(text)?.[0] ?? '';
  if (root && !/\sxmlns=/.test(root)) text = text.replace(/^(<svg)\b/, '$1 xmlns="http://www.w3.org/2000/svg"');
  if (width === undefined || height === undefined) {
    const box = /\sviewBox="([^"]*)"/.exec(root)?.[1].trim().split(/[\s,]+/).map(Number);
    width = box && box.length === 4 ? box[2] : 600;
    height = box && box.length === 4 ? box[3] : 400;
  }
  return { src: 'data:image/svg+xml;charset=utf-8,' + encodeURIComponent(text), width, height };
}

export function imageHtml(image: SvgImage, cls: string, alt: string): string {
  const w = Math.max(1, Math.round(image.width));
  const h = Math.max(1, Math.round(image.height));
  // The button opens the drawing in the page's viewer (to zoom, copy and save it); the message
  // view that shows it listens for it.
  const open = escapeHtml(`Open the ${alt.toLowerCase()}`);
  return `<figure class="${cls}"><img src="${escapeHtml(image.src)}" width="${w}" height="${h}" alt="${escapeHtml(alt)}">` +
    `<button type="button" class="qm-figure-open" aria-label="${open}" title="${open}">⤢</button></figure>\n`;
}

async function draw(source: string, theme: 'light' | 'dark'): Promise<SvgImage> {
  const { default: mermaid } = await import('mermaid');
  const id = `qm-mermaid-${++drawn}`;
  try {
    const result = await mermaid.render(id, source, {
      config: { startOnLoad: false, securityLevel: 'strict', theme: theme === 'dark' ? 'dark' : 'default' },
    });
    return svgImage(result.svg, result.width, result.height);
  } finally {
    document.getElementById(id)?.remove();
    document.getElementById('d' + id)?.remove();
  }
}

/** The drawing of a diagram in the page's theme, started the first time it is asked for. */
export function drawing(source: string): Settled<SvgImage> {
  const theme = renderHost().theme();
  // Mermaid keeps one configuration, so drawings are made one after another.
  return drawings.get(theme + '\n' + source, () => {
    const next = queue.then(() => draw(source, theme));
    queue = next.catch(() => undefined);
    return next;
  });
}

/** What a diagram that could not be drawn shows: its source, and a note saying so. */
export function undrawnHtml(source: string, env: RenderEnv): string {
  return codeHtml(source, 'mermaid', env, 'The diagram could not be drawn');
}

export function mermaidHtml(source: string, closed: boolean, env: RenderEnv): string {
  if (!closed) return codeHtml(source, 'mermaid', env);
  env.themed = true;
  // In a long answer a diagram is drawn once it comes near the view (inview.ts): drawing every
  // diagram of the answer at once would keep the page busy with ones nobody looks at.
  if (env.lazy && !env.live && drawings.peek(renderHost().theme() + '\n' + source)?.state !== 'ok') {
    // The source is kept encoded: the sanitiser drops an attribute that holds "-->" (as graphs do).
    return `<div class="qm-diagram-wait" data-qm-mermaid="${escapeHtml(encodeURIComponent(source))}">${codeHtml(source, 'mermaid', env, 'Drawn when in view')}</div>\n`;
  }
  const result = drawing(source);
  if (result.state === 'ok') return imageHtml(result.value, 'qm-diagram', 'Diagram');
  if (result.state === 'pending') {
    env.pending = true;
    return codeHtml(source, 'mermaid', env, 'Drawing…');
  }
  return undrawnHtml(source, env);
}
