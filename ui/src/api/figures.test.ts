import { expect, test, vi } from 'vitest';
import type { PrepareSvg, SvgError } from '../render/svg';
import { isSvgFigureError, prepareSvgFigure, type SvgFigureErrorBody, type SvgPaletteInput } from './figures';

// The renderer writes the command's shapes again in its own words (render/svg.ts), so that it
// stands apart from the bridge, and the page hands it this command: the two are held against
// each other here, where the type check reads both. A field one side changes and the other does
// not follow fails that check. The command's answer may say more than the renderer reads
// (whether animation was removed), never less.
prepareSvgFigure satisfies PrepareSvg;
({ kind: 'parse', message: '' }) satisfies SvgFigureErrorBody satisfies SvgError;

const sent = vi.hoisted(() => [] as Array<[string, unknown]>);
vi.mock('../bridge/bridge', () => ({
  invoke: async (command: string, args: unknown) => {
    sent.push([command, args]);
    if ((args as { source: string }).source === '') throw { kind: 'incomplete', message: 'SVG root tag is incomplete' };
    return { svg: '<svg/>', width: 10, height: 20, animated: false, removed: 0 };
  },
}));

const palette: SvgPaletteInput = {
  fg: '#111', muted: '#222', border: '#333', surface: '#444', accent: '#555',
  success: '#666', warning: '#777', error: '#888', series: ['#000001'], isDark: true,
};

test('the command gets all three arguments, both options always spelled out', async () => {
  await prepareSvgFigure('<svg/>', palette, { streaming: true });
  await prepareSvgFigure('<svg/>', palette);
  expect(sent).toEqual([
    ['prepare_svg_figure', { source: '<svg/>', palette, options: { streaming: true, stripAnimation: false } }],
    ['prepare_svg_figure', { source: '<svg/>', palette, options: { streaming: false, stripAnimation: false } }],
  ]);
});

test('a refusal arrives as the error object, told apart by its kind', async () => {
  const error = await prepareSvgFigure('', palette, { streaming: true }).catch((e: unknown) => e);
  expect(isSvgFigureError(error) && error.kind).toBe('incomplete');
  expect(isSvgFigureError('no bridge: the page was not opened by the application')).toBe(false);
});
