// The theme choice lives in the page's own storage, where /theme-init.js reads it before the
// first paint; the window's native frame follows it.
import { setWindowTheme } from '../api/shell';
import { bridgeKind } from '../bridge/bridge';
import { themeChanged } from '../render/index';

export type ThemeChoice = 'light' | 'dark' | 'system';
export const THEME_KEY = 'quillmere.theme';

export function savedTheme(): ThemeChoice {
  const v = localStorage.getItem(THEME_KEY);
  return v === 'light' || v === 'dark' ? v : 'system';
}

export function effectiveTheme(choice: ThemeChoice = savedTheme()): 'light' | 'dark' {
  if (choice !== 'system') return choice;
  return matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

export function applyTheme(choice: ThemeChoice): void {
  if (choice === 'system') localStorage.removeItem(THEME_KEY);
  else localStorage.setItem(THEME_KEY, choice);
  document.documentElement.dataset.theme = effectiveTheme(choice);
  // Diagrams, figures and charts drawn in the other theme's colours are drawn again.
  themeChanged();
  // Only a window has a native frame to follow the page.
  if (bridgeKind() === 'window') setWindowTheme(choice === 'system' ? null : choice).catch(() => {});
}

export function followSystemTheme(): void {
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    if (savedTheme() !== 'system') return;
    document.documentElement.dataset.theme = effectiveTheme('system');
    themeChanged();
  });
}
