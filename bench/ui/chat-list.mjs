// The chat list with many chats, against the real program started headless in Debian's chromium:
// for 50, 1,000, 5,000 and 10,000 chats, the page opened to the list drawn (from the start of the
// navigation to the frame that shows its first row), its longest task meanwhile, its elements and
// its JS heap once settled, and the task and frame of choosing another chat and of New chat. Each
// figure is printed beside the 50-chat page's in the same run (goals: 10,000 chats open within
// 1.2x the time of 50, with no task longer than the 50-chat page's longest, and with under 20 MB
// more heap; choosing a chat and New chat as quick as with 50).
//   node bench/ui/chat-list.mjs [--rounds 3] [--profile] [--baseline PATH]
// With --profile, the functions that took most of the page's time as it opened with the most
// chats are printed.
// With --baseline, the program at PATH (an earlier build) is measured the same way after this
// build (QUILLMERE_PROGRAM, or build/quillmere), and its figures are printed beside.
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { profiled } from './profile.mjs';
import {
  insertConversations, launchBrowser, onboard, openPage, programPath, startModelServer, startProgram,
} from '../../tests/ui/e2e/index.mjs';

const at = (name) => process.argv.indexOf('--' + name);
const rounds = at('rounds') > 0 ? Number(process.argv[at('rounds') + 1]) : 3;
const profile = process.argv.includes('--profile');
const baseline = at('baseline') > 0 ? process.argv[at('baseline') + 1] : null;
const SIZES = [50, 1000, 5000, 10000];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The page's long tasks from its first script on.
function watchTasks() {
  window.__longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
  }).observe({ type: 'longtask', buffered: true });
}

// A click's task and the frame after it, as the page times them.
const clickTime = (page, selector) => page.evaluate(async (selector) => {
  const el = document.querySelector(selector);
  const start = performance.now();
  el.click();
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  return performance.now() - start;
}, selector);

async function measure() {
  const [program, server, browser] = await Promise.all([startProgram(), startModelServer(), launchBrowser()]);
  const figures = {};
  try {
    const first = await openPage(browser, program.url);
    await first.page.getByTestId('onboarding').waitFor();
    await onboard(first.page, server.baseUrl);
    await first.context.close();
    let held = 0;
    for (const n of SIZES) {
      await program.restart(() => void insertConversations(program.database, n - held, { title: `Chat of ${n}` }));
      held = n;
      const f = (figures[n] = { drawn: [], longest: [], elements: [], heap: [], switching: [], newChat: [] });
      for (let r = 0; r < rounds; r++) {
        const { page, context } = await openPage(browser, program.url);
        await page.addInitScript(watchTasks);
        const drawn = await profiled(profile && n === SIZES.at(-1) && r === 0, page, `opening with ${n} chats`, async () => {
          await page.reload();
          const done = await page.waitForFunction(() => document.querySelector('[data-testid="conversation"]') && performance.now(),
            null, { polling: 'raf', timeout: 120000 });
          await page.waitForTimeout(500);
          return done;
        });
        f.drawn.push(await drawn.jsonValue());
        await page.waitForSelector('html[data-ready="true"]');
        await page.waitForTimeout(1500);
        f.longest.push(await page.evaluate(() => window.__longest));
        f.elements.push(await page.evaluate(() => document.querySelectorAll('*').length));
        const cdp = await context.newCDPSession(page);
        await cdp.send('HeapProfiler.collectGarbage');
        await cdp.send('Performance.enable');
        f.heap.push((await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'JSHeapUsedSize').value);
        for (let i = 0; i < 4; i++) {
          f.switching.push(await clickTime(page, `[data-testid="conversation"]:nth-child(${2 + (i % 2)}) .title`));
          await page.waitForTimeout(200);
        }
        for (let i = 0; i < 3; i++) {
          await clickTime(page, '[data-testid="conversation"]:nth-child(2) .title');
          await page.waitForTimeout(200);
          f.newChat.push(await clickTime(page, '[data-testid="new-chat"]'));
          await page.waitForTimeout(200);
        }
        await context.close();
      }
    }
  } finally {
    await browser.close();
    await server.close();
    await program.stop();
  }
  return figures;
}

const ms = (v) => v.toFixed(0) + ' ms';
const mb = (v) => (v / 1024 / 1024).toFixed(1) + ' MB';
if (process.argv.includes('--one')) {
  console.log('RESULT ' + JSON.stringify(await measure()));
  process.exit(0);
}
// Each program in a run of its own, as the browser tests start it (QUILLMERE_PROGRAM).
const runOne = (path) => new Promise((resolve, reject) => {
  const run = spawn(process.execPath, [fileURLToPath(import.meta.url), '--one', '--rounds', String(rounds), ...(profile ? ['--profile'] : [])], {
    env: { ...process.env, QUILLMERE_PROGRAM: path }, stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  run.stdout.on('data', (d) => (out += d));
  run.on('exit', (code) => {
    const line = out.split('\n').find((l) => l.startsWith('RESULT '));
    if (line) resolve(JSON.parse(line.slice(7)));
    else reject(new Error(`the run of ${path} ended with ${code}:\n${out}`));
  });
});
const runs = [['this build', programPath], ...(baseline ? [['baseline', baseline]] : [])];
const results = [];
for (const [label, path] of runs) {
  process.stderr.write(`${label}: ${path}\n`);
  results.push([label, await runOne(path)]);
}
for (const [label, figures] of results) {
  const base = figures[SIZES[0]];
  const m = (f, k) => median(f[k]);
  console.log(`${label}:`);
  for (const n of SIZES) {
    const f = figures[n];
    console.log(`  ${String(n).padStart(6)} chats: list drawn ${ms(m(f, 'drawn'))} (${(m(f, 'drawn') / m(base, 'drawn')).toFixed(2)}x), ` +
      `longest task ${ms(m(f, 'longest'))}, ${m(f, 'elements')} elements, heap ${mb(m(f, 'heap'))} ` +
      `(+${mb(m(f, 'heap') - m(base, 'heap'))}), choosing a chat ${ms(m(f, 'switching'))}, New chat ${ms(m(f, 'newChat'))}`);
  }
}
