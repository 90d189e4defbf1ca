import { expect, test, vi } from 'vitest';
import { isSvgFigureError, prepareSvgFigure, type SvgPaletteInput } from './figures';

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
