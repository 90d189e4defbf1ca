// The development server, against the real program started apart: it serves the page from the
// sources, under the development policy, and the page it serves talks to that program.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import net from 'node:net';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { ipc, openPage, sourceDir } from './index.mjs';
import { session, skip } from './session.mjs';

const shared = session({ onboarded: true });
let program;
before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program } = shared);
});

/** Whether nothing listens on `port` of localhost. */
function portFree(port) {
  return new Promise((ok) => {
    const s = net.createServer().once('error', () => ok(false)).listen(port, 'localhost', () => s.close(() => ok(true)));
  });
}

describe('the development server', { skip }, () => {
  test('serves the page from the sources, under the development policy, on the program started apart', async () => {
    const require = createRequire(join(sourceDir, 'ui/package.json'));
    const { createServer } = await import(require.resolve('vite'));
    await ipc(program, 'create_conversation', { req: { title: 'Dev server chat' } });
    const given = process.env.QUILLMERE_DEV_BRIDGE;
    process.env.QUILLMERE_DEV_BRIDGE = program.url;
    // The configuration's own port when it is free; when something else holds it on this
    // machine, any port, and the server must then announce the one it took.
    const documentedFree = await portFree(1420);
    const lines = [];
    const dev = await createServer({
      root: join(sourceDir, 'ui'),
      configFile: join(sourceDir, 'ui/vite.config.ts'),
      server: documentedFree ? {} : { port: 0 },
      customLogger: { info: (m) => lines.push(m), warn: (m) => lines.push(m), warnOnce: (m) => lines.push(m),
        error: (m) => lines.push(m), clearScreen() {}, hasErrorLogged: () => false, hasWarned: false },
    });
    let context;
    try {
      await dev.listen();
      const token = new URL(program.url).searchParams.get('token');
      const listening = dev.httpServer.address().port;
      const announced = lines.map((l) => /(http:\/\/localhost:(\d+)\/\?token=\S+)/.exec(l)).find(Boolean);
      assert.ok(announced, lines.join('\n'));
      const pageUrl = announced[1];
      assert.equal(Number(announced[2]), listening);
      assert.equal(new URL(pageUrl).searchParams.get('token'), token);
      if (documentedFree) assert.equal(listening, 1420);
      const index = await fetch(pageUrl);
      // The policy lets the page reach the server on the port it is served from, whichever.
      const policy = index.headers.get('content-security-policy') ?? '';
      assert.match(policy, /script-src 'self' 'unsafe-inline'/);
      assert.match(policy, new RegExp(`connect-src 'self' ipc: http://ipc\\.localhost ws://localhost:${listening} http://localhost:${listening}(;|$)`));
      // The development server compiles each of the page's modules at its first request: the
      // first load takes seconds, and over half a minute on two busy cores.
      const opened = await openPage(shared.browser, pageUrl, { loadTimeout: 120000 });
      context = opened.context;
      const devPage = opened.page;
      assert.equal(await devPage.evaluate(() => document.documentElement.dataset.bridge), 'headless');
      // A command answered through the server: the program's chats are listed.
      await devPage.getByTestId('conversation').filter({ hasText: 'Dev server chat' }).waitFor({ timeout: 30000 });
    } finally {
      await context?.close();
      await dev.close();
      if (given === undefined) delete process.env.QUILLMERE_DEV_BRIDGE;
      else process.env.QUILLMERE_DEV_BRIDGE = given;
    }
  });
});
