// The theme's colours as the page's CSS variables give them, for figures and charts.
import { renderHost } from './host';
import type { SvgPalette } from './svg';

const SLOTS = ['fg', 'muted', 'border', 'surface', 'accent', 'success', 'warning', 'error'] as const;
type Slot = (typeof SLOTS)[number];

// Used when the page defines no value for a variable.
const FALLBACK: Record<'light' | 'dark', Record<Slot, string> & { series: string[] }> = {
  light: {
    fg: '#1f2328', muted: '#656d76', border: '#d0d7de', surface: '#f6f8fa', accent: '#0969da',
    success: '#1a7f37', warning: '#9a6700', error: '#cf222e',
    series: ['#0969da', '#d1242f', '#1a7f37', '#8250df', '#bf8700', '#1b7c83'],
  },
  dark: {
    fg: '#e6edf3', muted: '#8d96a0', border: '#30363d', surface: '#161b22', accent: '#4493f8',
    success: '#3fb950', warning: '#d29922', error: '#f85149',
    series: ['#4493f8', '#f85149', '#3fb950', '#ab7df8', '#d29922', '#39c5cf'],
  },
};

function cssVariable(style: CSSStyleDeclaration, name: string): string {
  return style.getPropertyValue(name).trim();
}

export function currentPalette(): SvgPalette {
  const theme = renderHost().theme();
  const fallback = FALLBACK[theme];
  const style = getComputedStyle(document.documentElement);
  const colour = (slot: Slot): string => cssVariable(style, `--${slot}`) || fallback[slot];
  return {
    fg: colour('fg'),
    muted: colour('muted'),
    border: colour('border'),
    surface: colour('surface'),
    accent: colour('accent'),
    success: colour('success'),
    warning: colour('warning'),
    error: colour('error'),
    series: fallback.series.map((c, i) => cssVariable(style, `--c${i + 1}`) || c),
    isDark: theme === 'dark',
  };
}
