// The loaders of highlight.js's languages by module name, each language a chunk of its own.
import type { LanguageFn } from 'highlight.js';

const modules = import.meta.glob<{ default: LanguageFn }>([
  '../../node_modules/highlight.js/es/languages/*.js',
  '!../../node_modules/highlight.js/es/languages/*.js.js',
]);

export const languages = new Map<string, () => Promise<{ default: LanguageFn }>>();
for (const [path, load] of Object.entries(modules)) {
  languages.set(path.slice(path.lastIndexOf('/') + 1, -'.js'.length), load);
}
