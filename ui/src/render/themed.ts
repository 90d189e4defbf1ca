// What is drawn in the theme's colours: the renderers to tell when the theme changes, and the
// charts drawn into a block's figures once its markup is in place.
import { drawChart } from './openui/chart';
import type { Shown } from './shown';

interface Themed {
  redrawThemed(): void;
}

const renderers = new Set<Themed>();

/**
 * Draws the diagrams, figures and charts of every rendered message again in the page's current
 * theme; the application calls it when the theme changes.
 */
export function themeChanged(): void {
  for (const renderer of renderers) renderer.redrawThemed();
}

/** `renderer` is told when the theme changes, until the returned function is called. */
export function followTheme(renderer: Themed): () => void {
  renderers.add(renderer);
  return () => renderers.delete(renderer);
}

/** Draws a block's charts into its figures; false when one of them cannot be drawn yet. */
export function drawCharts(item: Shown): boolean {
  if (item.charts.length === 0) return true;
  const figures = item.el.querySelectorAll('figure.qm-chart');
  let drawn = true;
  item.charts.forEach((spec, i) => {
    const figure = figures[i];
    if (figure && !drawChart(figure, spec)) drawn = false;
  });
  return drawn;
}
