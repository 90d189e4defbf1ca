// The interface on the desktop's theme follows the window's word on it, which can differ from
// the page's preferred colour scheme (that one may keep its value from start in the window).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../render/index', () => ({ themeChanged: vi.fn() }));
vi.mock('../api/shell', () => ({ setWindowTheme: vi.fn(() => Promise.resolve()) }));

type Theme = typeof import('./theme');

// The page's scheme, fixed at light: in the window it may never change.
function stubScheme(): void {
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: false,
    media: query,
    addEventListener: () => {},
    removeEventListener: () => {},
  }));
}

function windowEvent(event: string, payload: unknown): void {
  window.dispatchEvent(new CustomEvent('quillmere:event', { detail: { event, payload } }));
}

// `atStart`: the window's answer to the page's question at start (null: no answer yet).
async function load(inWindow: boolean, atStart: Promise<unknown> = Promise.resolve(null)): Promise<Theme> {
  vi.resetModules();
  if (inWindow) {
    (window as { __QUILLMERE__?: unknown }).__QUILLMERE__ = {
      invoke: (command: string) => (command === 'plugin:window|theme' ? atStart : Promise.resolve(null)),
    };
  }
  const theme = await import('./theme');
  theme.followSystemTheme();
  return theme;
}

describe('the desktop theme the window reports', () => {
  beforeEach(() => {
    localStorage.clear();
    stubScheme();
    delete document.documentElement.dataset.theme;
  });
  afterEach(() => {
    delete (window as { __QUILLMERE__?: unknown }).__QUILLMERE__;
    vi.unstubAllGlobals();
  });

  it('is followed while the choice is the desktop’s, and outranks the page’s scheme from then on', async () => {
    const theme = await load(true);
    expect(theme.effectiveTheme('system')).toBe('light');
    const seen: (string | undefined)[] = [];
    for (const reported of ['dark', 'light', 'dark']) {
      windowEvent('window-theme-changed', { theme: reported });
      seen.push(document.documentElement.dataset.theme);
    }
    expect(seen).toEqual(['dark', 'light', 'dark']);
    expect(theme.effectiveTheme('system')).toBe('dark');
  });

  it('leaves a chosen theme alone', async () => {
    const theme = await load(true);
    theme.applyTheme('light');
    windowEvent('window-theme-changed', { theme: 'dark' });
    expect(document.documentElement.dataset.theme).toBe('light');
    // Back on the desktop's theme, the last word the window gave holds.
    theme.applyTheme('system');
    expect(document.documentElement.dataset.theme).toBe('dark');
  });

  it.each([
    ['another event', 'window-focus-changed', { theme: 'dark' }],
    ['no theme', 'window-theme-changed', {}],
    ['a theme that is none', 'window-theme-changed', { theme: 'purple' }],
    ['no payload', 'window-theme-changed', null],
  ])('ignores %s', async (_name, event, payload) => {
    const theme = await load(true);
    windowEvent(event, payload);
    expect(document.documentElement.dataset.theme).toBeUndefined();
    expect(theme.effectiveTheme('system')).toBe('light');
  });

  it('is asked for at start, where the page’s scheme may hold light whatever the desktop’s', async () => {
    const theme = await load(true, Promise.resolve('dark'));
    await vi.waitFor(() => expect(document.documentElement.dataset.theme).toBe('dark'));
    expect(theme.effectiveTheme('system')).toBe('dark');
  });

  it('takes a change reported before the answer at start over that answer', async () => {
    let answer: (theme: string) => void = () => {};
    const theme = await load(true, new Promise((r) => (answer = r)));
    windowEvent('window-theme-changed', { theme: 'light' });
    answer('dark');
    await new Promise((r) => setTimeout(r, 0));
    expect(document.documentElement.dataset.theme).toBe('light');
    expect(theme.effectiveTheme('system')).toBe('light');
  });

  // The next start's first paint, before the window can answer: the word it last gave, in the
  // window only, and never over a chosen theme.
  it.each([
    ['in the window', true, null, 'dark'],
    ['with a chosen theme', true, 'light', 'light'],
    ['outside the window', false, null, 'light'],
  ])('is the first paint of the next start %s', async (_name, inWindow, chosen, painted) => {
    await load(true);
    windowEvent('window-theme-changed', { theme: 'dark' });
    delete (window as { __QUILLMERE__?: unknown }).__QUILLMERE__;
    if (inWindow) (window as { __QUILLMERE__?: unknown }).__QUILLMERE__ = { invoke: () => Promise.resolve(null) };
    if (chosen) localStorage.setItem('quillmere.theme', chosen);
    delete document.documentElement.dataset.theme;
    vi.resetModules();
    // @ts-expect-error: a plain script with no module types
    await import('../../public/theme-init.js');
    expect(document.documentElement.dataset.theme).toBe(painted);
  });

  it('is not listened for outside the window', async () => {
    const theme = await load(false);
    windowEvent('window-theme-changed', { theme: 'dark' });
    expect(theme.effectiveTheme('system')).toBe('light');
  });
});
