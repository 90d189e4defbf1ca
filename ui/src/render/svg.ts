// The figure command as the renderer asks for it: the source of a ```svg block with the theme's
// colours in, display-ready SVG or an error out. Its types are the renderer's own; the call goes
// through the host the application sets (host.ts), so that the renderer stands apart from the
// bridge.

export interface SvgPalette {
  fg: string;
  muted: string;
  border: string;
  surface: string;
  accent: string;
  success: string;
  warning: string;
  error: string;
  /** Colours of data series, --c1 to --c6. */
  series: string[];
  isDark: boolean;
}

export interface PreparedSvg {
  svg: string;
  width: number;
  height: number;
}

/** Why a figure cannot be drawn, as the command answers. */
export interface SvgError {
  kind: string;
  message: string;
}

/** Prepares a figure; `streaming` when its source may be an unfinished prefix of one still being written. */
export type PrepareSvg = (source: string, palette: SvgPalette, options: { streaming: boolean }) => Promise<PreparedSvg>;

export function isSvgError(error: unknown): error is SvgError {
  return (
    typeof error === 'object' &&
    error !== null &&
    typeof (error as SvgError).kind === 'string' &&
    typeof (error as SvgError).message === 'string'
  );
}
