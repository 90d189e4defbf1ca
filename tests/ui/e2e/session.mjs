// The program, the scripted model service and a browser, started once before a file's tests and
// ended after them.
import { after, before } from 'node:test';
import { launchBrowser, onboard, openPage, skip, startProgram } from './harness.mjs';
import { startModelServer } from './model-server.mjs';

export { skip };

/**
 * Its `program`, `server` and `browser` are set once the file's tests start. With `onboarded`,
 * a page is also opened and taken through the first run against the scripted model (`page`,
 * `context`, `problems`). `programOptions` (which may be async) gives the program's options as
 * it starts. `ready` settles once all is set: the test runner does not wait for one top-level
 * hook before the next, so a file's own hook that needs the session awaits it.
 */
export function session({ onboarded = false, programOptions = () => ({}) } = {}) {
  const s = { program: null, server: null, browser: null, page: null, context: null, problems: null };
  let settle;
  s.ready = new Promise((resolve) => (settle = resolve));
  before(async () => {
    if (skip) return settle();
    try {
      await start();
    } finally {
      settle();
    }
  });
  async function start() {
    [s.program, s.server, s.browser] = await Promise.all([
      Promise.resolve(programOptions()).then(startProgram), startModelServer(), launchBrowser(),
    ]);
    if (!onboarded) return;
    ({ page: s.page, context: s.context, problems: s.problems } = await openPage(s.browser, s.program.url));
    await s.page.getByTestId('onboarding').waitFor();
    await onboard(s.page, s.server.baseUrl);
  }
  after(async () => {
    await s.context?.close();
    await s.browser?.close();
    await s.server?.close();
    await s.program?.stop();
  });
  return s;
}
