// Opening the model picker and the assistant picker with 500 entries each, beside the same with 5,
// in one run against the real program started headless in Debian's chromium: the time from the
// press on the button to the frame after the first option is drawn, the longest task meanwhile
// and the options in the page, each the median of its rounds, and the ratio of 500 to 5.
//   node bench/ui/pickers.mjs [--rounds 7] [--baseline PATH]
// With --baseline, the program at PATH (an earlier build) is measured the same way after this
// build (QUILLMERE_PROGRAM, or build/quillmere), each in a run of its own, and printed beside.
import { fileURLToPath } from 'node:url';
import { runChild } from './child-run.mjs';
import { ipc, launchBrowser, onboard, openPage, programPath, startModelServer, startProgram } from '../../tests/ui/e2e/index.mjs';

const at = (name) => process.argv.indexOf('--' + name);
const rounds = at('rounds') > 0 ? Number(process.argv[at('rounds') + 1]) : 7;
const SIZES = [5, 500];
const PICKERS = ['model-picker', 'assistant-picker'];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The page's long tasks, from its first script on.
function watchTasks() {
  window.__tasks = [];
  new PerformanceObserver((list) => window.__tasks.push(...list.getEntries().map((e) => [e.startTime, e.duration])))
    .observe({ type: 'longtask', buffered: true });
}

// One opening of the list of `trigger`: its time, its longest task and the options drawn.
async function openOnce(page, trigger) {
  await page.evaluate(() => addEventListener('pointerdown', () => (window.__pressed = performance.now()), { capture: true, once: true }));
  await page.getByTestId(trigger).click();
  const figures = await page.evaluate(() => new Promise((resolve) => {
    const frame = () => requestAnimationFrame(() => {
      if (!document.querySelector('[role="listbox"] [role="option"]')) return frame();
      // The frame after the one that drew the first options: what the opening cost is on screen.
      requestAnimationFrame(() => setTimeout(() => resolve({
        open: performance.now() - window.__pressed,
        longest: Math.max(0, ...window.__tasks.filter(([start, d]) => start + d > window.__pressed).map(([, d]) => d)),
        options: document.querySelectorAll('[role="listbox"] [role="option"]').length,
      }), 0));
    });
    frame();
  }));
  await page.keyboard.press('Escape');
  await page.locator('[role="listbox"]').waitFor({ state: 'detached' });
  return figures;
}

async function measure() {
  const [program, server, browser] = await Promise.all([startProgram(), startModelServer(), launchBrowser()]);
  const figures = {};
  try {
    const { page } = await openPage(browser, program.url);
    await page.addInitScript(watchTasks);
    await page.getByTestId('onboarding').waitFor();
    await onboard(page, server.baseUrl);
    const [first] = (await ipc(program, 'list_all_models')).filter((m) => !m.is_deleted);
    let held = 1;
    for (const n of SIZES) {
      for (; held < n; held++) {
        await ipc(program, 'create_model', { req: { name: `Fleet ${held}`, provider_id: first.provider_id, model_id: `fleet-${held}` } });
        await ipc(program, 'create_assistant', { req: { name: `Crew ${held}`, system_prompt: 'Help.', model_id: first.id } });
      }
      await page.reload();
      await page.waitForSelector('html[data-ready="true"]');
      for (const trigger of PICKERS) {
        const runs = [];
        // The first opening loads what the list draws (its code, the logos): not counted.
        await openOnce(page, trigger);
        for (let r = 0; r < rounds; r++) runs.push(await openOnce(page, trigger));
        figures[`${trigger} ${n}`] = {
          open: median(runs.map((x) => x.open)), longest: median(runs.map((x) => x.longest)), options: median(runs.map((x) => x.options)),
        };
      }
    }
  } finally {
    await browser.close();
    await server.close();
    await program.stop();
  }
  return figures;
}

if (process.argv.includes('--one')) {
  console.log('RESULT ' + JSON.stringify(await measure()));
  process.exit(0);
}
const runs = [['this build', programPath], ...(at('baseline') > 0 ? [['baseline', process.argv[at('baseline') + 1]]] : [])];
for (const [label, path] of runs) {
  process.stderr.write(`${label}: ${path}\n`);
  const f = await runChild(fileURLToPath(import.meta.url), ['--rounds', String(rounds)], path);
  console.log(`${label}:`);
  for (const trigger of PICKERS) {
    const [small, big] = SIZES.map((n) => f[`${trigger} ${n}`]);
    console.log(`  ${trigger}: ${SIZES[1]} entries open in ${big.open.toFixed(0)} ms (${(big.open / small.open).toFixed(2)}x ` +
      `the ${small.open.toFixed(0)} ms of ${SIZES[0]}), longest task ${big.longest.toFixed(0)} ms (${small.longest.toFixed(0)} ms), ` +
      `${big.options} options drawn (${small.options})`);
  }
}
