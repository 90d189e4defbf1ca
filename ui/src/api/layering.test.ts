// The page reaches the back end through api/ alone, and api/ stands on its own: it keeps its own
// types and imports nothing of the stores, views or components above it.
import { expect, test } from 'vitest';

// Every source file of the page as text, by its path below src/.
const texts = import.meta.glob<string>(['../**/*.ts', '../**/*.svelte', '!../**/*.test.ts'], {
  query: '?raw', import: 'default', eager: true,
});
// The glob names this folder's own files from here ("./chat.ts"), the others from src/ ("../App.svelte").
const files = Object.entries(texts).map(([path, text]) => ({
  path: path.startsWith('./') ? 'api/' + path.slice(2) : path.replace(/^\.\.\//, ''),
  text,
}));

// A glob that matched nothing would pass every check below: it must find the page's own files.
test('the checks see the source files of every layer', () => {
  const paths = files.map((f) => f.path);
  for (const known of ['api/chat.ts', 'api/types.ts', 'bridge/bridge.ts', 'App.svelte', 'views/ChatView.svelte']) {
    expect(paths).toContain(known);
  }
  expect(paths.filter((p) => p.endsWith('.test.ts'))).toEqual([]);
});

const imports = (text: string) => [...text.matchAll(/\bfrom\s+['"]([^'"]+)['"]/g)].map((m) => m[1]);

test('only api/ imports the bridge', () => {
  const outside = files
    .filter((f) => !f.path.startsWith('api/') && !f.path.startsWith('bridge/'))
    .filter((f) => imports(f.text).some((i) => /(^|\/)bridge\/bridge$/.test(i)))
    .map((f) => f.path);
  expect(outside).toEqual([]);
});

test('api/ imports nothing above it', () => {
  const upward = files
    .filter((f) => f.path.startsWith('api/'))
    .flatMap((f) => imports(f.text).filter((i) => /^\.\.\/(state|views|components|render|events)\//.test(i)).map((i) => `${f.path}: ${i}`));
  expect(upward).toEqual([]);
});

// What an import names, from src/: "render/host", "api/figures".
const target = (from: string, spec: string) => new URL(spec, 'file:///src/' + from).pathname.replace(/^\/src\//, '');

test('lib/ and render/ import nothing above them', () => {
  const upward = files
    .filter((f) => f.path.startsWith('lib/') || f.path.startsWith('render/'))
    .flatMap((f) => imports(f.text).filter((i) => i.startsWith('.') && /^(api|bridge|state|views|components|events)\//.test(target(f.path, i))).map((i) => `${f.path}: ${i}`));
  expect(upward).toEqual([]);
});
