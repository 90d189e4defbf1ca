// The figure command: the interface hands the source of a ```svg block with its theme colours and
// gets back display-ready SVG with its size, or an error whose kind says what went wrong.
import { invoke } from '../bridge/bridge';

export interface SvgPaletteInput {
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

export interface SvgPrepareOptionsInput {
  /** The source may be an unfinished prefix of a figure still being written. */
  streaming: boolean;
  stripAnimation: boolean;
}

export interface PreparedSvgFigure {
  svg: string;
  width: number;
  height: number;
  animated: boolean;
  removed: number;
}

export type SvgFigureErrorKind = 'incomplete' | 'parse' | 'noRoot' | 'tooLarge' | 'empty';

export interface SvgFigureErrorBody {
  kind: SvgFigureErrorKind;
  message: string;
}

export function isSvgFigureError(error: unknown): error is SvgFigureErrorBody {
  return (
    typeof error === 'object' &&
    error !== null &&
    typeof (error as SvgFigureErrorBody).kind === 'string' &&
    typeof (error as SvgFigureErrorBody).message === 'string'
  );
}

/** Resolves with the prepared figure; rejects with an `SvgFigureErrorBody` when it cannot be drawn. */
export function prepareSvgFigure(
  source: string,
  palette: SvgPaletteInput,
  options: Partial<SvgPrepareOptionsInput> = {},
): Promise<PreparedSvgFigure> {
  return invoke<PreparedSvgFigure>('prepare_svg_figure', {
    source,
    palette,
    options: { streaming: options.streaming ?? false, stripAnimation: options.stripAnimation ?? false },
  });
}
