// The program, the scripted model service and a browser, started once before a file's tests and
// ended after them.
import { after, before } from 'node:test';
import { existsSync } from 'node:fs';
import { launchBrowser, startProgram } from './harness.mjs';
import { startModelServer } from './model-server.mjs';

export const skip = existsSync('/usr/bin/chromium') ? false : 'chromium is not installed';

/** Its `program`, `server` and `browser` are set once the file's tests start. */
export function session() {
  const s = { program: null, server: null, browser: null };
  before(async () => {
    if (skip) return;
    [s.program, s.server, s.browser] = await Promise.all([startProgram(), startModelServer(), launchBrowser()]);
  });
  after(async () => {
    await s.browser?.close();
    await s.server?.close();
    await s.program?.stop();
  });
  return s;
}
