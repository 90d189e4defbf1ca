// The longest main-thread stall while long answers of several shapes stream in and when their chat
// is opened again, against the real program started headless (the browser tests' harness) in
// Debian's chromium, with a scripted model that writes each shape. A probe in the page runs a
// timer every 10 ms; the stall is the longest gap between two of its runs (a gap of 10 ms is no
// stall). Goal: under 100 ms for every shape, both ways. Beside the stall: the long tasks added
// up (every task chromium reports over 50 ms), when the answer's last line showed, the elements
// the page holds and its heap. The chat is opened again several times in the same page
// (--reopens, 3), each timed on its own, with the page's heap once collected after it: what a
// reopen leaves behind shows as the next one taking longer and the heap growing. A saved
// reasoning is closed: for a reasoning shape it is then opened, and timed as it is drawn whole.
//   node bench/ui/stall-bench.mjs [--baseline PATH ...] [--shapes 10mb,code,...] [--delta 8192] [--reopens 3] [--runs 1] [--trace DIR [--categories LIST]] [--profile]
// PATH is another build of the program (an earlier release, say): each figure is then reported
// beside its figure there, measured in the same run (--baseline may be given more than once:
// this build before a change and the last release, say); with --runs N the two programs are measured
// N times each, in turn, and each figure is the median with its range. The program measured first is build/quillmere, or
// QUILLMERE_PROGRAM. With --trace, chromium's trace of each measured phase is written to DIR and
// the longest tasks of each are printed with what took their time; with --profile, the functions
// that took most time in each phase are printed instead (and, with --trace, each profile is kept).
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { hottest } from './profile.mjs';

const argValue = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const deltaSize = Number(argValue('delta', 8192));
const reopens = Math.max(1, Number(argValue('reopens', 3)));
const runs = Math.max(1, Number(argValue('runs', 1)));
const traceDir = argValue('trace', null);
const profiled = process.argv.includes('--profile');
// More trace categories, comma-separated (say, disabled-by-default-devtools.timeline.invalidationTracking
// to see what made the page lay out again).
const extraCategories = (argValue('categories', '') || '').split(',').filter(Boolean);

// ---- the shapes ------------------------------------------------------------------------------
const END = 'The end of the answer.';
const THOUGHT_END = 'The end of the reasoning.';
const words = 'the quick brown fox jumps over a lazy dog while seven wizards quietly judge boxing matches'.split(' ');
function paragraphs(bytes) {
  const out = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    let p = `Paragraph ${i}: `;
    for (let w = 0; p.length < 400; w++) p += (w % 17 === 5 ? `**${words[(i + w) % words.length]}**` : words[(i * 7 + w) % words.length]) + ' ';
    out.push(p.trim());
    size += p.length + 2;
  }
  return out.join('\n\n');
}
const SHAPES = {
  '10mb': { label: '10 MB of paragraphs', text: () => paragraphs(10 * 2 ** 20) },
  '5mb': { label: '5 MB of paragraphs', text: () => paragraphs(5 * 2 ** 20) },
  '2.5mb': { label: '2.5 MB of paragraphs', text: () => paragraphs(2.5 * 2 ** 20) },
  '1mb': { label: '1 MB of paragraphs', text: () => paragraphs(2 ** 20) },
  formulas: {
    label: '5,000 inline formulas',
    text: () => Array.from({ length: 500 }, (_, p) => `Formulas ${p}: ` + Array.from({ length: 10 }, (_, k) => {
      const n = p * 10 + k;
      return `term $x_{${n}}^2 + \\frac{${n}}{y+${k}}$ and`;
    }).join(' ') + ' done.').join('\n\n'),
  },
  code: {
    label: 'a 2 MB code block',
    text: () => {
      const lines = ['```js'];
      for (let i = 0, size = 0; size < 2 * 2 ** 20; i++) {
        const line = `const value${i} = compute(${i}, "text ${i}") + other[${i % 97}]; // line ${i}`;
        lines.push(line);
        size += line.length + 1;
      }
      return 'A long program:\n\n' + lines.join('\n') + '\n```';
    },
  },
  svg: {
    label: 'an SVG figure of 50,000 elements',
    text: () => {
      const lines = ['```svg', '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000 1000">'];
      for (let i = 0; i < 50000; i++) lines.push(`<rect x="${(i * 7) % 1000}" y="${Math.floor(i / 50)}" width="5" height="5" fill="var(--accent)"/>`);
      lines.push('</svg>', '```');
      return 'A figure:\n\n' + lines.join('\n');
    },
  },
  table: {
    label: 'a 3,000 x 20 table',
    text: () => {
      const cols = Array.from({ length: 20 }, (_, c) => c);
      const rows = [`| ${cols.map((c) => `col ${c}`).join(' | ')} |`, `|${cols.map(() => '---').join('|')}|`];
      for (let r = 0; r < 3000; r++) rows.push(`| ${cols.map((c) => `r${r}c${c}`).join(' | ')} |`);
      return 'A table:\n\n' + rows.join('\n');
    },
  },
  quotes: { label: '10,000 nested quotes', text: () => '>'.repeat(10000) + ' deep inside' },
  // The model's own reasoning (its reasoning deltas), then a short answer.
  reasoning: { label: '5 MB of reasoning', text: () => paragraphs(5 * 2 ** 20), reasoning: true },
};
const chosen = (argValue('shapes', '') || Object.keys(SHAPES).join(',')).split(',');
for (const name of chosen) if (!SHAPES[name]) throw new Error(`no shape ${name}; shapes: ${Object.keys(SHAPES).join(', ')}`);

// ---- one program ----------------------------------------------------------------------------
/** The scripted model: a message naming a shape is answered with it, cut into `deltaSize` pieces. */
async function startShapeModel() {
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', async () => {
      if (req.method === 'GET' && req.url.endsWith('/models')) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: 'scripted-model', object: 'model' }] }));
        return;
      }
      const body = JSON.parse(raw || '{}');
      if (process.env.STALL_DEBUG) process.stderr.write(`model: ${req.method} ${req.url} ${raw.slice(0, 300)}\n`);
      const messages = Array.isArray(body.messages) ? body.messages : [];
      const last = [...messages].reverse().find((m) => m.role === 'user');
      const asked = typeof last?.content === 'string' ? last.content : '';
      const shape = /stall shape (\S+)/.exec(asked)?.[1];
      let text;
      let thought = '';
      if (/^Generate a title/.test(asked)) text = shape ? `Shape ${shape}` : 'Warm-up chat';
      else if (shape && SHAPES[shape]?.reasoning) {
        thought = SHAPES[shape].text() + '\n\n' + THOUGHT_END;
        text = 'Having thought it over.\n\n' + END;
      } else if (shape && SHAPES[shape]) text = SHAPES[shape].text() + '\n\n' + END;
      else text = 'A short answer.';
      const chunk = (delta, finish = null) => `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 0,
        model: body.model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
      if (!body.stream) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ id: 'c1', object: 'chat.completion', created: 0, model: body.model,
          choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content: text } }] }));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      let closed = false;
      res.on('close', () => (closed = true));
      res.write(chunk({ role: 'assistant', content: '' }));
      for (let at = 0; at < thought.length && !closed; at += deltaSize) {
        if (!res.write(chunk({ reasoning_content: thought.slice(at, at + deltaSize) }))) await new Promise((r) => res.once('drain', r));
        await new Promise((r) => setTimeout(r, 2));
      }
      for (let at = 0; at < text.length && !closed; at += deltaSize) {
        if (!res.write(chunk({ content: text.slice(at, at + deltaSize) }))) await new Promise((r) => res.once('drain', r));
        await new Promise((r) => setTimeout(r, 2));
      }
      res.end(chunk({}, 'stop') + 'data: [DONE]\n\n');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    baseUrl: `http://127.0.0.1:${server.address().port}/v1`,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

// The probe: the longest gap between runs of a 10 ms timer since it was last reset, the longest
// task chromium reported and all of them added up.
const PROBE = () => {
  const p = (window.__stall = { gap: 0, task: 0, tasks: 0, last: performance.now() });
  const tick = () => {
    const now = performance.now();
    p.gap = Math.max(p.gap, now - p.last);
    p.last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      p.task = Math.max(p.task, e.duration);
      p.tasks += e.duration;
    }
  }).observe({ type: 'longtask' });
};
const resetProbe = (page) => page.evaluate(() => Object.assign(window.__stall, { gap: 0, task: 0, tasks: 0, last: performance.now() }));
// With the elements the page holds at the end: what every style pass and collection goes over.
// And the page's heap once collected (after the figures are read, so that the collection is in
// none of them): what a phase left behind.
async function readProbe(page) {
  const figures = await page.evaluate(() => ({ gap: window.__stall.gap, task: window.__stall.task, tasks: window.__stall.tasks, elements: document.getElementsByTagName('*').length }));
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    return { ...figures, heap: usedSize };
  } finally {
    await cdp.detach();
  }
}

/** Waits until the last saved answer shows its last line and the page has then been quiet for a while. */
function untilShown(page, timeout) {
  return untilQuiet(page, timeout, (end) => {
    if (document.querySelector('[data-testid="live-reply"]')) return false;
    const replies = document.querySelectorAll('[data-testid="message"][data-role="assistant"]');
    if (replies.length === 0) return false;
    // The answer's last element, not its whole text: the text of a 10 MB answer, read every poll,
    // would be a long task of the probe's own.
    const bodies = replies[replies.length - 1].querySelectorAll('.markdown');
    let last = bodies[bodies.length - 1];
    while (last?.lastElementChild) last = last.lastElementChild;
    return !!last?.textContent.includes(end);
  }, END);
}

/** Waits until `shows` (run in the page) holds, and the page has then been quiet for a while. */
async function untilQuiet(page, timeout, shows, arg) {
  const t0 = Date.now();
  await page.waitForFunction(shows, arg, { timeout, polling: 200 });
  const shown = Date.now() - t0;
  // Rendering may go on in slices after the last line is in: the page must stay quiet for 2 s.
  await page.evaluate(() => new Promise((resolve) => {
    let quietSince = performance.now();
    let last = performance.now();
    const check = () => {
      const now = performance.now();
      if (now - last > 50) quietSince = now;
      last = now;
      if (now - quietSince > 2000) resolve();
      else setTimeout(check, 10);
    };
    check();
  }));
  return shown;
}

/** The longest main-thread tasks of a chromium trace, each with the events that took most of it. */
function longestTasks(trace, n = 4) {
  const events = trace.traceEvents ?? trace;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const onMain = events.filter((e) => main && e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur);
  const tasks = onMain.filter((e) => e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask').sort((a, b) => b.dur - a.dur).slice(0, n);
  return tasks.map((task) => {
    const inside = onMain.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur);
    const byName = new Map();
    for (const e of inside) {
      const name = e.name === 'FunctionCall' || e.name === 'TimerFire' ? `${e.name}(${e.args?.data?.functionName || e.args?.data?.url?.split('/').pop() || ''})` : e.name;
      byName.set(name, Math.max(byName.get(name) ?? 0, e.dur));
    }
    const top = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, v]) => `${k} ${(v / 1000).toFixed(0)}`).join(', ');
    return `${(task.dur / 1000).toFixed(0)} ms: ${top}`;
  });
}

async function traced(browser, page, name, run) {
  if (profiled) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
    try {
      return await run();
    } finally {
      const { profile } = await cdp.send('Profiler.stop');
      if (traceDir) {
        const { mkdirSync, writeFileSync } = await import('node:fs');
        mkdirSync(traceDir, { recursive: true });
        writeFileSync(`${traceDir}/${name}.cpuprofile`, JSON.stringify(profile));
      }
      process.stderr.write(`  ${name}, most self time:\n    ${hottest(profile).join('\n    ')}\n`);
      await cdp.detach();
    }
  }
  if (!traceDir) return run();
  const { mkdirSync, readFileSync } = await import('node:fs');
  mkdirSync(traceDir, { recursive: true });
  const path = `${traceDir}/${name}.json`;
  await browser.startTracing(page, { path, categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink', ...extraCategories] });
  try {
    return await run();
  } finally {
    await browser.stopTracing();
    process.stderr.write(`  ${name}, longest tasks:\n    ${longestTasks(JSON.parse(readFileSync(path, 'utf8'))).join('\n    ')}\n`);
  }
}

async function measureProgram() {
  const { launchBrowser, onboard, openPage, sendText, startProgram } = await import('../../tests/ui/e2e/index.mjs');
  const [program, server, browser] = await Promise.all([startProgram(), startShapeModel(), launchBrowser()]);
  const results = {};
  try {
    const { page, problems } = await openPage(browser, program.url);
    await onboard(page, server.baseUrl);
    await page.evaluate(PROBE);
    // A short chat to switch to and back from.
    await sendText(page, 'Please write a short warm-up answer for the benchmark');
    await untilShown(page, 60000).catch(() => {});
    const rowOf = (title) => page.locator('[data-testid="conversation"]').filter({ hasText: title }).locator('.title');
    await rowOf('Warm-up chat').waitFor({ timeout: 30000 }).catch(async (e) => {
      throw new Error((await page.innerText('body')).slice(0, 1500), { cause: e });
    });
    for (const name of chosen) {
      const timeout = 600000;
      await page.keyboard.press('Control+n');
      await page.waitForTimeout(300);
      await resetProbe(page);
      const t0 = Date.now();
      const stream = await traced(browser, page, `${name}-stream`, async () => {
        await sendText(page, `Please write the stall shape ${name} answer for the benchmark`);
        const shown = await untilShown(page, timeout);
        return { ...(await readProbe(page)), seconds: (Date.now() - t0) / 1000, shown: shown / 1000 };
      });
      await rowOf(`Shape ${name}`).waitFor({ timeout: 30000 });
      const again = [];
      for (let round = 1; round <= reopens; round++) {
        await rowOf('Warm-up chat').click();
        await page.waitForFunction(() => document.querySelector('[data-testid="chat-title"]')?.textContent.includes('Warm-up chat'));
        await page.waitForTimeout(500);
        await resetProbe(page);
        const t1 = Date.now();
        again.push(await traced(browser, page, `${name}-reopen${round}`, async () => {
          await rowOf(`Shape ${name}`).click();
          const shown = await untilShown(page, timeout);
          return { ...(await readProbe(page)), seconds: (Date.now() - t1) / 1000, shown: shown / 1000 };
        }));
      }
      // A saved reasoning is closed: opened, it is drawn whole, from its start.
      let opened;
      if (SHAPES[name].reasoning) {
        await resetProbe(page);
        const t2 = Date.now();
        opened = await traced(browser, page, `${name}-opened`, async () => {
          const block = page.locator('[data-testid="message"][data-role="assistant"]').last().getByTestId('reasoning');
          await block.locator('summary').click();
          const shown = await untilQuiet(page, timeout, () => {
            const blocks = document.querySelectorAll('[data-testid="reasoning"]');
            // Its text drawn by the message renderer, or, in a build that drew it as plain text, at all.
            const text = blocks[blocks.length - 1]?.querySelector('.text');
            const drawn = text?.querySelector('.markdown');
            return drawn ? drawn.firstElementChild : text?.firstChild;
          });
          return { ...(await readProbe(page)), seconds: (Date.now() - t2) / 1000, shown: shown / 1000 };
        });
      }
      results[name] = { stream, reopen: again[0], reopens: again, opened };
      process.stderr.write(`  ${name}: ${JSON.stringify(results[name])}\n`);
    }
    if (problems.length) process.stderr.write('page problems: ' + problems.slice(0, 5).join(' | ') + '\n');
  } finally {
    await browser.close();
    await server.close();
    await program.stop();
  }
  return results;
}

if (process.argv.includes('--one')) {
  // A child run: measure the program QUILLMERE_PROGRAM names and print the figures.
  console.log('RESULT ' + JSON.stringify(await measureProgram()));
  process.exit(0);
}

// ---- the runs and the table -------------------------------------------------------------------
const here = fileURLToPath(import.meta.url);
const programs = [['this build', process.env.QUILLMERE_PROGRAM ?? fileURLToPath(new URL('../../build/quillmere', import.meta.url))]];
const baselines = process.argv.flatMap((a, i, all) => (all[i - 1] === '--baseline' ? [a] : []));
for (const [k, path] of baselines.entries()) programs.push([baselines.length > 1 ? `baseline ${k + 1}` : 'baseline', path]);

function runOne(path) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [here, '--one', ...process.argv.slice(2)], {
      env: { ...process.env, QUILLMERE_PROGRAM: path },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.on('exit', (code) => {
      const line = out.split('\n').find((l) => l.startsWith('RESULT '));
      if (code === 0 && line) resolve(JSON.parse(line.slice(7)));
      else reject(new Error(`the run of ${path} ended with ${code}:\n${out}`));
    });
  });
}

// Each program's runs, taken in turn so that a change of the machine's load falls on both.
const all = programs.map(() => []);
for (let run = 0; run < runs; run++) {
  for (const [at, [label, path]] of programs.entries()) {
    while (!existsSync(path)) {
      process.stderr.write(`waiting for ${path} to be built\n`);
      await new Promise((r) => setTimeout(r, 30000));
    }
    process.stderr.write(`${label} (run ${run + 1} of ${runs}): ${path}\n`);
    all[at].push(await runOne(path));
  }
}

// A figure of every run: the median, and its range when there are several.
function figure(values, show) {
  const known = values.filter((v) => typeof v === 'number').sort((a, b) => a - b);
  if (known.length === 0) return '-';
  const mid = known.length % 2 ? known[(known.length - 1) / 2] : (known[known.length / 2 - 1] + known[known.length / 2]) / 2;
  return known.length === 1 ? show(mid) : `${show(mid)} [${show(known[0])}–${show(known[known.length - 1])}]`;
}
// The stall is the gap beyond the probe's interval. Tasks back to back with no turn for the timer
// between them make one stall, so it may be longer than the longest task; chromium's long-task
// entries start at 50 ms.
const ms = (v) => `${Math.max(0, v).toFixed(0)} ms`;
const s1 = (v) => `${v.toFixed(1)} s`;
const measures = [
  ['stall', (r) => r.gap - 10, ms],
  ['longest task', (r) => r.task, ms],
  ['long tasks added up', (r) => r.tasks, (v) => (v >= 1000 ? s1(v / 1000) : ms(v))],
  ['last line after', (r) => r.shown, s1],
  ['elements', (r) => r.elements, (v) => String(Math.round(v))],
  ['heap then', (r) => r.heap, (v) => `${(v / 2 ** 20).toFixed(0)} MB`],
];
const phases = ['stream', ...Array.from({ length: reopens }, (_, k) => `reopen ${k + 1}`), 'reasoning opened'];
const phaseOf = (result, phase) => (phase === 'stream' ? result.stream : phase === 'reasoning opened' ? result.opened
  : result.reopens?.[Number(phase.split(' ')[1]) - 1]);
const head = ['shape', 'phase', ...measures.flatMap(([name]) => [name, ...programs.slice(1).map(([label]) => label)])];
const rows = [];
for (const name of chosen) {
  for (const phase of phases) {
    if (phase === 'reasoning opened' && !SHAPES[name].reasoning) continue;
    const cells = measures.flatMap(([, pick, show]) =>
      all.map((ofProgram) => figure(ofProgram.map((result) => phaseOf(result[name], phase)).map((r) => (r ? pick(r) : undefined)), show)));
    rows.push([phase === 'stream' ? SHAPES[name].label : '', phase, ...cells]);
  }
}
console.log(`main-thread stalls (10 ms probe), long tasks and when the last line showed; goal: stalls under 100 ms; deltas of ${deltaSize} characters; ${runs} run(s) each${runs > 1 ? ', median [range]' : ''}`);
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
for (const row of [head, ...rows]) console.log('| ' + row.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |');
