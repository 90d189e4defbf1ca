// The theme choice lives in the page's own storage, where /theme-init.js reads it before the
// first paint; the window's native frame follows it.
import { bridgeKind, getWindowTheme, listen } from '../api/host';
import { setWindowTheme } from '../api/shell';
import { themeChanged } from '../render/index';

export type ThemeChoice = 'light' | 'dark' | 'system';
export const THEME_KEY = 'quillmere.theme';
// The desktop's theme as the window last reported it, kept for /theme-init.js: in the window the
// page's colour-scheme query may say light on a dark desktop, and the window's answer comes only
// after the first paint.
export const WINDOW_THEME_KEY = 'quillmere.windowTheme';

export function savedTheme(): ThemeChoice {
  const v = localStorage.getItem(THEME_KEY);
  return v === 'light' || v === 'dark' ? v : 'system';
}

// The desktop's theme as the window last reported it. In the window the page's preferred colour
// scheme may hold light whatever the desktop's (WebKit without a GPU), so once the window has
// spoken, its word is the desktop's.
let windowTheme: 'light' | 'dark' | null = null;

export function effectiveTheme(choice: ThemeChoice = savedTheme()): 'light' | 'dark' {
  if (choice !== 'system') return choice;
  if (windowTheme) return windowTheme;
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

let following = false;

export function followSystemTheme(): void {
  if (following) return;
  following = true;
  const follow = () => {
    if (savedTheme() !== 'system') return;
    document.documentElement.dataset.theme = effectiveTheme('system');
    themeChanged();
  };
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', follow);
  if (bridgeKind() !== 'window') return;
  const take = (theme: unknown) => {
    if (theme !== 'light' && theme !== 'dark') return;
    windowTheme = theme;
    try {
      localStorage.setItem(WINDOW_THEME_KEY, theme);
    } catch {
      // Storage refused: the next start paints from the colour-scheme query, as before.
    }
    follow();
  };
  listen((event, payload) => {
    if (event === 'window-theme-changed') take((payload as { theme?: unknown } | null)?.theme);
  });
  // The theme at start; a change the window reported meanwhile is the newer word.
  getWindowTheme().then(
    (theme) => {
      if (!windowTheme) take(theme);
    },
    () => {},
  );
}
