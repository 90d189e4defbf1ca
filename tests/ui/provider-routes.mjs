// The provider types the back end routes, read from its route table's source, so that the
// interface's tests compare what the page offers with what the program accepts rather than with
// a second copy of the list. A row the reader cannot make out fails the read: a change of the
// table's form must be seen here, not skipped.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const routeTablePath = join(repo, 'agent-core/providers/routes.cpp');

const str = (s) => (s === 'none' ? null : JSON.parse(s));

/**
 * Every row of the table, in table order: the type text, the default base URL and display name
 * the route carries (null for none), its API style, and its key rule: "required", "optional"
 * (the user's own server, which may take none) or "none" (a local server that needs none).
 */
export function readProviderRoutes(text = readFileSync(routeTablePath, 'utf8')) {
  const size = /std::array<Row,\s*(\d+)>\s*kRows/.exec(text);
  if (!size) throw new Error('route table: no kRows array');
  const rows = [];
  for (const line of text.split('\n')) {
    const m = /^\s*Row\{"([a-z0-9_]+)",\s*(.*)\},?\s*$/.exec(line);
    if (!m) continue;
    const [, type, expr] = m;
    let route;
    let k;
    if ((k = /^compat\(("[^"]*")(,\s*true)?\)$/.exec(expr))) {
      route = { defaultBaseUrl: str(k[1]), displayName: null, apiStyle: 'chat_completions', key: k[2] ? 'none' : 'required' };
    } else if ((k = /^(own_server\()?named\((none|"[^"]*"),\s*"([^"]*)",\s*(none|"[^"]*"),.*\)$/.exec(expr))) {
      route = { defaultBaseUrl: str(k[2]), displayName: k[3], apiStyle: str(k[4]), key: k[1] ? 'optional' : 'required' };
    } else if ((k = /^\{(none|"[^"]*"),\s*(none|"[^"]*"),\s*(none|"[^"]*"),\s*F::\w+,\s*(?:none|E::\w+),\s*(true|false),\s*(true|false)\}$/.exec(expr))) {
      route = { defaultBaseUrl: str(k[1]), displayName: str(k[2]), apiStyle: str(k[3]), key: k[4] === 'true' ? 'required' : 'none' };
    } else {
      throw new Error(`route table: the row of "${type}" has a form this reader does not know: ${expr}`);
    }
    rows.push({ type, ...route });
  }
  if (rows.length !== Number(size[1])) {
    throw new Error(`route table: read ${rows.length} rows of the ${size[1]} the array holds`);
  }
  return rows;
}
