// The markup of an openui-lang block: KPI cards are plain markup, a chart is its header and a
// canvas that chart.ts draws into.
import { escapeHtml } from '../env';
import { hasTotals } from './chart';
import type { ChartSpec, StatsSpec } from '../openuiTypes';

function trend(change: string): 'up' | 'down' | 'flat' {
  const first = change.trim()[0];
  if (first === '+' || first === '▲') return 'up';
  if (first === '-' || first === '−' || first === '▼') return 'down';
  return 'flat';
}

export function statsHtml(stats: StatsSpec): string {
  const cards = stats.items.map((item) => {
    const change = item.change === null ? '' : `<span class="qm-stat-change" data-trend="${trend(item.change)}">${escapeHtml(item.change)}</span>`;
    const note = item.note === null ? '' : `<span class="qm-stat-note">${escapeHtml(item.note)}</span>`;
    return (
      `<div class="qm-stat"><div class="qm-stat-label">${escapeHtml(item.label)}</div>` +
      `<div class="qm-stat-value">${escapeHtml(item.value)}</div>` +
      (change || note ? `<div class="qm-stat-foot">${change}${note}</div>` : '') +
      `</div>`
    );
  });
  return `<div class="qm-stats">${cards.join('')}</div>\n`;
}

export function chartHtml(spec: ChartSpec): string {
  const description = spec.description === null ? '' : `<div class="qm-chart-desc">${escapeHtml(spec.description)}</div>`;
  const tiles = hasTotals(spec)
    ? `<div class="qm-chart-tiles">${spec.series
        .map(
          (s, i) =>
            `<button type="button" class="qm-chart-tile" data-series="${i}" aria-pressed="${i === 0}">` +
            `<span class="qm-chart-tile-name">${escapeHtml(s.name)}</span>` +
            `<span class="qm-chart-tile-total">${escapeHtml(s.total ?? '')}</span></button>`,
        )
        .join('')}</div>`
    : '';
  return (
    `<figure class="qm-chart" data-type="${spec.type}">` +
    `<figcaption class="qm-chart-head"><div class="qm-chart-title">${escapeHtml(spec.title)}</div>${description}${tiles}</figcaption>` +
    `<div class="qm-chart-body"><canvas role="img" aria-label="${escapeHtml(spec.title)}"></canvas></div></figure>\n`
  );
}
