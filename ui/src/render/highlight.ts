// Code highlighting with each language in a chunk of its own, loaded the first time a block of
// that language is shown. The table of those chunks is a chunk too: a loader for each of some
// two hundred languages is more than the page should carry before any code shows.
import type { HLJSApi } from 'highlight.js';
import { AsyncCache, lazyModule } from './lazy';

const table = lazyModule(() => import('./languages').then((m) => m.languages));
// A word that could name a module, while the table is not in yet.
const MAY_NAME = /^[a-z0-9][a-z0-9_+#-]*$/;

// Names models write in fences that are not the name of a language's module.
const ALIASES: Record<string, string> = {
  js: 'javascript', jsx: 'javascript', mjs: 'javascript', cjs: 'javascript', node: 'javascript',
  ts: 'typescript', tsx: 'typescript', mts: 'typescript',
  py: 'python', python3: 'python', rb: 'ruby', rs: 'rust', kt: 'kotlin', kts: 'kotlin',
  sh: 'bash', shell: 'bash', zsh: 'bash', console: 'bash', shellsession: 'bash',
  ps: 'powershell', ps1: 'powershell', pwsh: 'powershell', bat: 'dos', cmd: 'dos',
  'c++': 'cpp', cc: 'cpp', cxx: 'cpp', hpp: 'cpp', hxx: 'cpp', h: 'c',
  cs: 'csharp', 'c#': 'csharp', 'f#': 'fsharp', fs: 'fsharp',
  golang: 'go', html: 'xml', xhtml: 'xml', svg: 'xml', vue: 'xml', plist: 'xml',
  yml: 'yaml', md: 'markdown', mkd: 'markdown', tex: 'latex', docker: 'dockerfile',
  make: 'makefile', mk: 'makefile', jsonc: 'json', json5: 'json', toml: 'ini', conf: 'ini',
  objc: 'objectivec', 'objective-c': 'objectivec', pl: 'perl', hs: 'haskell', ex: 'elixir',
  exs: 'elixir', erl: 'erlang', clj: 'clojure', ml: 'ocaml', proto: 'protobuf', sol: 'solidity',
  patch: 'diff', psql: 'pgsql', postgres: 'pgsql', postgresql: 'pgsql', gql: 'graphql',
  tf: 'terraform', hcl: 'terraform', cmake: 'cmake', vb: 'vbnet', m: 'matlab',
};

const core = lazyModule(() => import('highlight.js/lib/core').then((m) => m.default as HLJSApi));
const registered = new AsyncCache<string>(512);

/** The module name for a fence's language word, or null when no module highlights it. */
export function languageModule(word: string): string | null {
  const lower = word.trim().toLowerCase();
  const name = ALIASES[lower] ?? lower;
  const known = table();
  if (known.state === 'ok') return known.value.has(name) ? name : null;
  if (known.state === 'error') return null;
  // Until the table is in, such a word counts as a language: its block waits to be highlighted,
  // and shows as plain text once the table says no module has that name.
  return MAY_NAME.test(name) ? name : null;
}

/** Whether a block of the language module `name` would be highlighted at once. */
export function highlightReady(name: string): boolean {
  return core().state === 'ok' && registered.peek(name)?.state === 'ok';
}

export interface Highlighted {
  /** Highlighted markup (escaped by the highlighter), or null when shown as plain text. */
  html: string | null;
  /** The highlighter or the language is still loading. */
  pending: boolean;
}

export function highlight(code: string, word: string): Highlighted {
  const name = languageModule(word);
  if (name === null) return { html: null, pending: false };
  const known = table();
  const hljs = core();
  if (hljs.state === 'error' || known.state === 'error') return { html: null, pending: false };
  if (hljs.state === 'pending' || known.state === 'pending') return { html: null, pending: true };
  const load = known.value.get(name);
  if (!load) return { html: null, pending: false };
  const api = hljs.value;
  const language = registered.get(name, async () => {
    api.registerLanguage(name, (await load()).default);
    return name;
  });
  if (language.state === 'pending') return { html: null, pending: true };
  if (language.state === 'error') return { html: null, pending: false };
  try {
    return { html: api.highlight(code, { language: name, ignoreIllegals: true }).value, pending: false };
  } catch {
    return { html: null, pending: false };
  }
}
