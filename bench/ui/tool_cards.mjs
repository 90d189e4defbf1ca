// The page's own work (script, style and layout time, as the browser counts it) for a turn of
// 50 bash calls that print 10,000 lines in all, beside the same turn whose calls print nothing:
// what the tool cards' output costs the chat, as a ratio of the two in one run. The wall time
// of both turns is printed too; it includes the back end and the model's growing requests.
// Run after a build (build/quillmere, or QUILLMERE_PROGRAM) with
//   node bench/ui/tool_cards.mjs [--open] [--rounds 3] [--profile] [--trace DIR] [--baseline PATH [--runs 3]]
// --rounds is the turns of each kind in a run, the median of which is taken; with --open, every
// card is opened as it comes, so that its output is drawn; with --profile, the functions that took
// most of the page's time in the last turn of each kind are printed; with --trace, chromium's trace
// of those turns is written to DIR, and the time and count of their style, layout and script
// events are printed. With --baseline, this build and the program at PATH (an earlier build) are
// measured in turns, each in a run of its own, --runs times: the ratio of each, the median of its
// runs and their range. The figures move by a tenth or more from run to run: compare medians.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runChild } from './child-run.mjs';
import { profiled } from './profile.mjs';
import { ipc, launchBrowser, onboard, openPage, programPath, startModelServer, startProgram } from '../../tests/ui/e2e/index.mjs';

const CALLS = 50;
const opened = process.argv.includes('--open');
const at = (name) => process.argv.indexOf(`--${name}`);
// Turns of each kind in a run, the median of which is taken.
const ROUNDS = at('rounds') > 0 ? Number(process.argv[at('rounds') + 1]) : 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// --- this build beside a baseline, in turns ----------------------------------------------------
if (at('baseline') > 0 && at('one') < 0) {
  const programs = [['this build', programPath], ['baseline', process.argv[at('baseline') + 1]]];
  const runs = at('runs') > 0 ? Number(process.argv[at('runs') + 1]) : 3;
  const pass = ['--rounds', String(ROUNDS), ...(opened ? ['--open'] : []), ...(process.argv.includes('--profile') ? ['--profile'] : []),
    ...(at('trace') > 0 ? ['--trace', process.argv[at('trace') + 1]] : [])];
  const runOne = (path) => runChild(fileURLToPath(import.meta.url), pass, path);
  const ratios = programs.map(() => []);
  for (let r = 0; r < runs; r++) {
    for (const [i, [label, path]] of programs.entries()) {
      const f = await runOne(path);
      process.stderr.write(`${label}, run ${r + 1}: ${f.quiet.toFixed(0)} ms / ${f.loud.toFixed(0)} ms, ratio ${f.ratio.toFixed(2)}\n`);
      ratios[i].push(f.ratio);
    }
  }
  const cell = (rs) => `${median(rs).toFixed(2)}x [${Math.min(...rs).toFixed(2)}-${Math.max(...rs).toFixed(2)}]`;
  console.log(`turn of ${CALLS} bash calls${opened ? ', every card opened' : ''}, with 10,000 lines / without output, ` +
    `median of ${runs} runs [range]: this build ${cell(ratios[0])}; baseline ${cell(ratios[1])} (target at most 1.50)`);
  process.exit(0);
}
const traceDir = at('trace') > 0 ? process.argv[at('trace') + 1] : null;

// What a trace's main thread spent on style, layout and script, and how many times; a layout's
// objects are those it had to lay out again.
function traceSummary(path) {
  const events = JSON.parse(readFileSync(path, 'utf8')).traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const totals = new Map();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid !== main.tid || e.ph !== 'X' || !e.dur) continue;
    if (!['Layout', 'UpdateLayoutTree', 'FunctionCall', 'RunMicrotasks', 'ParseHTML', 'Paint', 'PrePaint', 'Layerize'].includes(e.name)) continue;
    const t = totals.get(e.name) ?? { ms: 0, n: 0, objects: 0 };
    t.ms += e.dur / 1000;
    t.n++;
    t.objects += e.args?.beginData?.dirtyObjects ?? e.args?.elementCount ?? 0;
    totals.set(e.name, t);
  }
  return [...totals].sort((a, b) => b[1].ms - a[1].ms)
    .map(([k, t]) => `${k} ${t.ms.toFixed(0)} ms in ${t.n}${t.objects ? `, ${t.objects} objects` : ''}`).join('; ');
}

async function traced(on, browser, page, name, run) {
  if (!on || !traceDir) return run();
  mkdirSync(traceDir, { recursive: true });
  const path = join(traceDir, `${name}.json`);
  await browser.startTracing(page, { path, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink'] });
  try {
    return await run();
  } finally {
    await browser.stopTracing();
    process.stderr.write(`  ${name}: ${traceSummary(path)}\n`);
  }
}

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
  async function turn(command, last = false) {
    const profile = last && process.argv.includes('--profile');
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
    await traced(last, browser, page, command.replace(/\W+/g, '-'), () => profiled(profile, page, command, async () => {
      await page.getByTestId('composer').press('Enter');
      await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
        [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].some((e) =>
          /Done after \d+ tool results\./.test(e.textContent)), null, { timeout: 300000 });
    }));
    return { wall: performance.now() - start, page: (await busy()) - busyBefore };
  }

  const quiet = [];
  const loud = [];
  await turn('true'); // warm-up: the shell, the page's code
  for (let i = 0; i < ROUNDS; i++) {
    const last = i === ROUNDS - 1;
    quiet.push(await turn('true', last));
    loud.push(await turn(`seq ${10000 / CALLS}`, last));
  }
  const of = (xs, k) => median(xs.map((x) => x[k]));
  const ratio = of(loud, 'page') / of(quiet, 'page');
  if (at('one') > 0) console.log('RESULT ' + JSON.stringify({ quiet: of(quiet, 'page'), loud: of(loud, 'page'), ratio }));
  else {
    console.log(`turn of ${CALLS} bash calls${opened ? ', every card opened' : ''}, median of ${ROUNDS}: page work ${of(quiet, 'page').toFixed(0)} ms without output, ` +
      `${of(loud, 'page').toFixed(0)} ms with 10,000 lines; ratio ${ratio.toFixed(2)} (target at most 1.50)`);
    console.log(`wall time ${of(quiet, 'wall').toFixed(0)} ms and ${of(loud, 'wall').toFixed(0)} ms`);
  }
} finally {
  await browser.close();
  await server.close();
  await program.stop();
  rmSync(root, { recursive: true, force: true });
}
