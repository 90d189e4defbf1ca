// ```mermaid blocks, drawn once their fence has closed. Mermaid is loaded on demand and runs
// with its strict security level; the drawing is shown as an image, so nothing of it runs in or
// styles the page.
import { codeHtml } from './code';
import { escapeHtml, type RenderEnv } from './env';
import { renderHost } from './host';
import { AsyncCache } from './lazy';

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

export function mermaidHtml(source: string, closed: boolean, env: RenderEnv): string {
  if (!closed) return codeHtml(source, 'mermaid', env);
  const theme = renderHost().theme();
  env.themed = true;
  // Mermaid keeps one configuration, so drawings are made one after another.
  const result = drawings.get(theme + '\n' + source, () => {
    const next = queue.then(() => draw(source, theme));
    queue = next.catch(() => undefined);
    return next;
  });
  if (result.state === 'ok') return imageHtml(result.value, 'qm-diagram', 'Diagram');
  if (result.state === 'pending') {
    env.pending = true;
    return codeHtml(source, 'mermaid', env, 'Drawing…');
  }
  return codeHtml(source, 'mermaid', env, 'The diagram could not be drawn');
}
