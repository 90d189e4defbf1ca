// The page's own work (script, style and layout time, as the browser counts it) for a turn of
// 50 bash calls that print 10,000 lines in all, beside the same turn whose calls print nothing:
// what the tool cards' output costs the chat, as a ratio of the two in one run. The wall time
// of both turns is printed too; it includes the back end and the model's growing requests.
// Run with `node bench/ui/tool_cards.mjs [--open] [--profile]` after a build (build/quillmere, or
// QUILLMERE_PROGRAM); with --open, every card is opened as it comes, so that its output is drawn;
// with --profile, the functions that took most of the page's time in the last turn of each kind
// are printed.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { profiled } from './profile.mjs';
import { ipc, launchBrowser, onboard, openPage, startModelServer, startProgram } from '../../tests/ui/e2e/index.mjs';

const CALLS = 50;
const opened = process.argv.includes('--open');
const ROUNDS = 3;
const root = mkdtempSync(join(tmpdir(), 'qm-bench-cards-'));
const [program, server, browser] = await Promise.all([startProgram(), startModelServer(), launchBrowser()]);
try {
  const { page } = await openPage(browser, program.url);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const busy = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return (get('ScriptDuration') + get('RecalcStyleDuration') + get('LayoutDuration')) * 1000;
  };
  await page.getByTestId('onboarding').waitFor();
  await onboard(page, server.baseUrl);

  let n = 0;
  async function turn(command, profile = false) {
    const title = `Bench ${++n}`;
    const c = await ipc(program, 'create_conversation', { req: { title } });
    await ipc(program, 'update_conversation_settings', {
      conversationId: c.id,
      req: { enabled_mcp_server_ids: ['builtin-bash'], permission_mode: 'yolo', working_directory: root },
    });
    const text = `Bench turn ${n}`;
    server.toolTurn(new RegExp(`^${text}$`), Array.from({ length: CALLS }, () => [{ name: 'bash', args: { command } }]));
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
    if (opened) {
      await page.evaluate(() => {
        const openAll = () => {
          for (const card of document.querySelectorAll('details[data-testid="tool-card"]:not([open])')) card.open = true;
        };
        new MutationObserver(openAll).observe(document.body, { childList: true, subtree: true });
      });
    }
    await page.getByTestId('composer').fill(text);
    const start = performance.now();
    const busyBefore = await busy();
    await profiled(profile, page, command, async () => {
    await page.getByTestId('composer').press('Enter');
    await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
      [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].some((e) =>
        /Done after \d+ tool results\./.test(e.textContent)), null, { timeout: 300000 });
    });
    return { wall: performance.now() - start, page: (await busy()) - busyBefore };
  }

  const quiet = [];
  const loud = [];
  await turn('true'); // warm-up: the shell, the page's code
  for (let i = 0; i < ROUNDS; i++) {
    const last = process.argv.includes('--profile') && i === ROUNDS - 1;
    quiet.push(await turn('true', last));
    loud.push(await turn(`seq ${10000 / CALLS}`, last));
  }
  const median = (xs, k) => xs.map((x) => x[k]).sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const ratio = median(loud, 'page') / median(quiet, 'page');
  console.log(`turn of ${CALLS} bash calls${opened ? ', every card opened' : ''}, median of ${ROUNDS}: page work ${median(quiet, 'page').toFixed(0)} ms without output, ` +
    `${median(loud, 'page').toFixed(0)} ms with 10,000 lines; ratio ${ratio.toFixed(2)} (target at most 1.50)`);
  console.log(`wall time ${median(quiet, 'wall').toFixed(0)} ms and ${median(loud, 'wall').toFixed(0)} ms`);
} finally {
  await browser.close();
  await server.close();
  await program.stop();
  rmSync(root, { recursive: true, force: true });
}
