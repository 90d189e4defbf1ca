// The longest main-thread stall while long answers of several shapes stream in and when their chat
// is opened again, against the real program started headless (the browser tests' harness) in
// Debian's chromium, with a scripted model that writes each shape. A probe in the page runs a
// timer every 10 ms; the stall is the longest gap between two of its runs (a gap of 10 ms is no
// stall). Goal: under 100 ms for every shape, both ways.
//   node bench/ui/stall-bench.mjs [--baseline PATH] [--shapes 10mb,code,...] [--delta 8192] [--trace DIR [--categories LIST]] [--profile]
// PATH is another build of the program (today's, say): each stall is then reported beside its
// figure there, measured in the same run. The program measured first is build/quillmere, or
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
const traceDir = argValue('trace', null);
const profiled = process.argv.includes('--profile');
// More trace categories, comma-separated (say, disabled-by-default-devtools.timeline.invalidationTracking
// to see what made the page lay out again).
const extraCategories = (argValue('categories', '') || '').split(',').filter(Boolean);

// ---- the shapes ------------------------------------------------------------------------------
const END = 'The end of the answer.';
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
      if (/^Generate a title/.test(asked)) text = shape ? `Shape ${shape}` : 'Warm-up chat';
      else if (shape && SHAPES[shape]) text = SHAPES[shape].text() + '\n\n' + END;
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

// The probe: the longest gap between runs of a 10 ms timer since it was last reset, and the
// longest task chromium reported.
const PROBE = () => {
  const p = (window.__stall = { gap: 0, task: 0, last: performance.now() });
  const tick = () => {
    const now = performance.now();
    p.gap = Math.max(p.gap, now - p.last);
    p.last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) p.task = Math.max(p.task, e.duration);
  }).observe({ type: 'longtask' });
};
const resetProbe = (page) => page.evaluate(() => Object.assign(window.__stall, { gap: 0, task: 0, last: performance.now() }));
// With the elements the page holds at the end: what every style pass and collection goes over.
const readProbe = (page) =>
  page.evaluate(() => ({ gap: window.__stall.gap, task: window.__stall.task, elements: document.getElementsByTagName('*').length }));

/** Waits until the last saved answer shows its last line and the page has then been quiet for a while. */
async function untilShown(page, timeout) {
  const t0 = Date.now();
  await page.waitForFunction((end) => {
    if (document.querySelector('[data-testid="live-reply"]')) return false;
    const replies = document.querySelectorAll('[data-testid="message"][data-role="assistant"]');
    if (replies.length === 0) return false;
    // The answer's last element, not its whole text: the text of a 10 MB answer, read every poll,
    // would be a long task of the probe's own.
    const bodies = replies[replies.length - 1].querySelectorAll('.markdown');
    let last = bodies[bodies.length - 1];
    while (last?.lastElementChild) last = last.lastElementChild;
    return !!last?.textContent.includes(end);
  }, END, { timeout, polling: 200 });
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
        await untilShown(page, timeout);
        return { ...(await readProbe(page)), seconds: (Date.now() - t0) / 1000 };
      });
      await rowOf(`Shape ${name}`).waitFor({ timeout: 30000 });
      await rowOf('Warm-up chat').click();
      await page.waitForFunction(() => document.querySelector('[data-testid="chat-title"]')?.textContent.includes('Warm-up chat'));
      await page.waitForTimeout(500);
      await resetProbe(page);
      const t1 = Date.now();
      const reopen = await traced(browser, page, `${name}-reopen`, async () => {
        await rowOf(`Shape ${name}`).click();
        const shown = await untilShown(page, timeout);
        return { ...(await readProbe(page)), seconds: (Date.now() - t1) / 1000, shown: shown / 1000 };
      });
      results[name] = { stream, reopen };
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
const baseline = argValue('baseline', null);
if (baseline) programs.push(['baseline', baseline]);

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

const all = [];
for (const [label, path] of programs) {
  while (!existsSync(path)) {
    process.stderr.write(`waiting for ${path} to be built\n`);
    await new Promise((r) => setTimeout(r, 30000));
  }
  process.stderr.write(`${label}: ${path}\n`);
  all.push(await runOne(path));
}

const ms = (v) => (v === undefined ? '-' : `${Math.max(0, v - 10).toFixed(0)} ms`);
// A stall and, after the slash, the longest single task chromium reported (its long-task entries
// start at 50 ms: "-" is none). The stall is the longer: tasks back to back with no turn for the
// timer between them make one stall.
const task = (v) => (v >= 50 ? `${v.toFixed(0)} ms` : '-');
const cell = (r, side) => (r ? `${ms(r[side].gap)} / ${task(r[side].task)}` : '-');
const head = ['shape', 'streaming in', ...(baseline ? ['baseline'] : []), 'opened again', ...(baseline ? ['baseline'] : []), 'shown again after',
  ...(baseline ? ['baseline'] : []), 'elements then', ...(baseline ? ['baseline'] : [])];
const shownAfter = (r) => `${r.reopen.shown.toFixed(1)} s`;
const elements = (r) => String(r.reopen.elements ?? '-');
const rows = chosen.map((name) => {
  const [ours, base] = all;
  return [SHAPES[name].label, cell(ours[name], 'stream'), ...(baseline ? [cell(base[name], 'stream')] : []),
    cell(ours[name], 'reopen'), ...(baseline ? [cell(base[name], 'reopen')] : []), shownAfter(ours[name]),
    ...(baseline ? [shownAfter(base[name])] : []), elements(ours[name]), ...(baseline ? [elements(base[name])] : [])];
});
console.log(`longest main-thread stall (10 ms probe, the gap beyond its interval) / longest task; goal: under 100 ms; deltas of ${deltaSize} characters`);
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
for (const row of [head, ...rows]) console.log('| ' + row.map((c, i) => c.padEnd(widths[i])).join(' | ') + ' |');
