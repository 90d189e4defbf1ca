// ```svg blocks, prepared by the back end with the theme's colours and shown as an image. While
// the fence is still open the figure is prepared as a prefix and the last good drawing stays in
// place; an "incomplete" answer then only means there is nothing to draw yet.
import { codeHtml } from './code';
import { imageHtml, svgImage } from './diagram';
import { escapeHtml, type RenderEnv } from './env';
import { AsyncCache, trackWork } from './lazy';
import { prepareSvgFigure } from './host';
import { isSvgError, type PreparedSvg } from './svg';
import { currentPalette } from './theme';

const prepared = new AsyncCache<PreparedSvg>(128);

/** A figure being written: the last prepared drawing and the source it was asked for. */
export interface FigurePreview {
  asked: string;
  busy: boolean;
  last: PreparedSvg | null;
}

function figureHtml(figure: PreparedSvg): string {
  return imageHtml(svgImage(figure.svg, figure.width, figure.height), 'qm-figure', 'Figure');
}

function errorText(error: unknown): string {
  if (isSvgError(error)) return error.message;
  return typeof error === 'string' ? error : 'The figure could not be prepared';
}

export function svgFigureHtml(
  source: string,
  closed: boolean,
  key: string,
  previews: Map<string, FigurePreview>,
  env: RenderEnv,
): string {
  const palette = currentPalette();
  env.themed = true;
  const preview = previews.get(key);
  if (closed) {
    const result = prepared.get(JSON.stringify(palette) + '\n' + source, () =>
      prepareSvgFigure(source, palette, { streaming: false }),
    );
    if (result.state === 'ok') return figureHtml(result.value);
    if (result.state === 'error') {
      return (
        `<div class="qm-figure-error" role="note">${escapeHtml(errorText(result.error))}</div>\n` +
        codeHtml(source, 'svg', env)
      );
    }
    env.pending = true;
    return preview?.last ? figureHtml(preview.last) : `<div class="qm-figure-pending">Drawing figure…</div>\n`;
  }
  let state = preview;
  if (!state) {
    state = { asked: '', busy: false, last: null };
    previews.set(key, state);
  }
  if (!state.busy && state.asked !== source) {
    const shown = state;
    shown.asked = source;
    shown.busy = true;
    trackWork(
      prepareSvgFigure(source, palette, { streaming: true }).then(
        (figure) => {
          shown.last = figure;
        },
        () => {
          // Mid-stream failures are not shown: the fence is still being written.
        },
      ).finally(() => {
        shown.busy = false;
      }),
    );
  }
  if (state.busy) env.pending = true;
  return state.last ? figureHtml(state.last) : `<div class="qm-figure-pending">Drawing figure…</div>\n`;
}
