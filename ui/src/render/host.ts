// What the rendered content needs from the application around it. Until the application sets a
// host, links go nowhere, figures follow the light theme and are not prepared, and every
// renderer is on.
import type { PreparedSvg, PrepareSvg, SvgPalette } from './svg';

export interface RenderSettings {
  renderSvgFigures: boolean;
  renderOpenuiBlocks: boolean;
}

/** The program's fitting of a picture (pictures.ts): by its remote address, or by its bytes in base64. */
export type FitPicture = (args: { url?: string; data?: string; side: number }) => Promise<FittedPicture>;

/** Drawn (its picture and size), too large (its size), or refused (why). */
export interface FittedPicture {
  status: 'shown' | 'too_large' | 'refused';
  picture?: string;
  width?: number;
  height?: number;
  reason?: string;
}

export interface RenderHost {
  settings(): RenderSettings;
  openExternal(url: string): void; // links open through the opener plug-in
  theme(): 'light' | 'dark';
  /** The figure command (svg.ts). */
  prepareSvgFigure?: PrepareSvg;
  /** The picture command; without it a remote picture shows as its link. */
  fitPicture?: FitPicture;
}

const fallback: RenderHost = {
  settings: () => ({ renderSvgFigures: true, renderOpenuiBlocks: true }),
  openExternal: () => {},
  theme: () => 'light',
};

let current: RenderHost = fallback;

export function setRenderHost(host: RenderHost): void {
  current = host;
}

export function renderHost(): RenderHost {
  return current;
}

/** Resolves with the prepared figure; rejects with an `SvgError` when it cannot be drawn. */
export function prepareSvgFigure(source: string, palette: SvgPalette, options: { streaming: boolean }): Promise<PreparedSvg> {
  const prepare = current.prepareSvgFigure;
  return prepare ? prepare(source, palette, options) : Promise.reject('no bridge: the page was not opened by the application');
}
