// The interface's own figures against the real program started headless (the browser tests'
// harness) in Debian's chromium, each as a ratio beside its peer in the same run:
//   - opening a 10,000-message conversation beside a 10-message one: click to the newest message
//     painted (goal: at most 1.5x);
//   - composer input latency while an answer streams beside idle: keystroke to the frame that
//     shows the character, measured in the page (goal: at most 1.5x);
//   - the main bundle's gzip size from the built page, without the on-demand chunks (goal: under
//     250 KB);
//   - idle memory: the page's JS heap beside an empty page in the same browser, and, when a
//     display or xvfb-run is at hand, the window's resident memory (program and its web
//     processes) once the interface has settled.
//   node bench/ui/app-bench.mjs [--rounds 7] [--keys 40] [--profile] [--baseline PATH [--pairs 3]]
// With --profile, the functions that took most of the page's time in the opening rounds and the
// typing are printed. With --baseline, the figures of this build (QUILLMERE_PROGRAM, or
// build/quillmere) and of the program at PATH are taken in turns, each program run --pairs times
// one after the other, so that a change of the machine's load falls on both; each figure is then
// the median of all rounds of a program, beside the range of the ratios its runs gave. The
// window's memory is not measured then.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import {
  appendMessages, ipc, launchBrowser, onboard, openPage, programPath, startModelServer, startProgram,
} from '../../tests/ui/e2e/index.mjs';
import { runChild } from './child-run.mjs';
import { profiled } from './profile.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = arg('rounds', 7);
const keys = arg('keys', 40);
const profile = process.argv.includes('--profile');
const child = process.argv.includes('--one');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (v) => v.toFixed(1) + ' ms';
const kb = (v) => (v / 1024).toFixed(1) + ' KB';
const mb = (v) => (v / 1024 / 1024).toFixed(1) + ' MB';

// --- this build beside a baseline, in turns ----------------------------------------------------
const baselineAt = process.argv.indexOf('--baseline');
if (baselineAt > 0 && !child) {
  const here = fileURLToPath(import.meta.url);
  const programs = [['this build', programPath], ['baseline', process.argv[baselineAt + 1]]];
  const pass = process.argv.slice(2).filter((a, i, all) => a !== '--baseline' && all[i - 1] !== '--baseline');
  const runOne = (path) => runChild(here, pass, path);
  const runs = programs.map(() => []);
  for (let pair = 0; pair < arg('pairs', 3); pair++) {
    for (const [i, [label, path]] of programs.entries()) {
      process.stderr.write(`${label}, run ${pair + 1}: ${path}\n`);
      runs[i].push(await runOne(path));
    }
  }
  const figure = (name, unit, pick) => {
    const cells = runs.map((rs) => {
      const all = (side) => rs.flatMap((r) => pick(r)[side]);
      const ratios = rs.map((r) => median(pick(r).of) / median(pick(r).to));
      return `${ms(median(all('of')))} / ${ms(median(all('to')))} = ${(median(all('of')) / median(all('to'))).toFixed(2)}x ` +
        `[${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}]`;
    });
    console.log(`${name} (${unit}): this build ${cells[0]}; baseline ${cells[1]}`);
  };
  figure('open to the newest message painted', '10,000 messages / 10 messages', (r) => ({ of: r.open.large, to: r.open.small }));
  figure('keystroke to painted character', 'while an answer streams / idle', (r) => ({ of: r.typing.streaming, to: r.typing.idle }));
  console.log(`main bundle: this build ${kb(runs[0][0].bundle)}, baseline ${kb(runs[1][0].bundle)} gzip; idle JS heap: ` +
    `this build ${mb(median(runs[0].map((r) => r.heap)))}, baseline ${mb(median(runs[1].map((r) => r.heap)))}`);
  process.exit(0);
}

// --- the main bundle ------------------------------------------------------------------------
const dist = join(dirname(programPath), 'ui-dist');
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const gz = (file) => gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
// What the page loads before it runs: its scripts, module preloads and style sheets.
const eager = [...html.matchAll(/<(?:script|link)\b[^>]*?(?:src|href)="\/([^"]+)"/g)].map((m) => m[1])
  .filter((f) => /\.(js|css)$/.test(f));
const eagerJs = eager.filter((f) => f.endsWith('.js'));
const allJs = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js')).map((f) => 'assets/' + f);
const eagerBytes = eager.reduce((a, f) => a + gz(f), 0);
const onDemand = allJs.filter((f) => !eagerJs.includes(f));
console.log(`main bundle: ${eager.join(', ')}: ${kb(eagerBytes)} gzip (goal: under 250 KB); ` +
  `${onDemand.length} on-demand chunks, ${kb(onDemand.reduce((a, f) => a + gz(f), 0))} gzip, not counted`);

// --- the program, a provider, and the two conversations --------------------------------------
const [program, server, browser] = await Promise.all([startProgram(), startModelServer(), launchBrowser()]);
try {
  const small = await ipc(program, 'create_conversation', { req: { title: 'Ten messages' } });
  const large = await ipc(program, 'create_conversation', { req: { title: 'Ten thousand messages' } });
  const texts = (tag, n) => Array.from({ length: n }, (_, i) => `${tag} message ${i}: ` +
    'a few words of ordinary prose, the length of a short chat line, with **some** Markdown.');
  const t0 = performance.now();
  await program.restart(() => {
    appendMessages(program.database, small.id, texts('small', 10));
    appendMessages(program.database, large.id, texts('large', 10000));
  });
  console.log(`10,010 messages written into the profile and the program started again in ${ms(performance.now() - t0)}`);

  // Onboarded after the restart: the test key store keeps a key for one run only.
  const { page, context, problems } = await openPage(browser, program.url);
  await onboard(page, server.baseUrl);

  // --- opening a conversation --------------------------------------------------------------
  // Click on its row to the frame after the newest message is in the page.
  const openTime = (title, last) => page.evaluate(async ([title, last]) => {
    const row = [...document.querySelectorAll('[data-testid="conversation"]')]
      .find((e) => e.textContent.includes(title));
    const start = performance.now();
    row.querySelector('.title').click();
    await new Promise((resolve) => {
      const check = () => {
        const shown = [...document.querySelectorAll('[data-testid="message"]')].some((m) => m.textContent.includes(last));
        if (shown) requestAnimationFrame(() => resolve());
        else requestAnimationFrame(check);
      };
      check();
    });
    return performance.now() - start;
  }, [title, last]);
  const open = { small: [], large: [] };
  await openTime('Ten thousand', 'large message 9999:'); // warm-up, both ways
  await openTime('Ten messages', 'small message 9:');
  await profiled(profile, page, 'opening', async () => {
    for (let r = 0; r < rounds; r++) {
      open.large.push(await openTime('Ten thousand', 'large message 9999:'));
      open.small.push(await openTime('Ten messages', 'small message 9:'));
    }
  });
  console.log(`open to the newest message painted (median of ${rounds}): 10 messages ${ms(median(open.small))}, ` +
    `10,000 messages ${ms(median(open.large))}: ratio ${(median(open.large) / median(open.small)).toFixed(2)}x (goal: at most 1.5x)`);

  // --- composer latency --------------------------------------------------------------------
  // Each keystroke from the event's own time stamp to the end of the frame that shows it.
  const listen = (p, selector) => p.evaluate((selector) => {
    const composer = document.querySelector(selector);
    window.__latencies = [];
    composer.addEventListener('input', (e) => {
      const stamp = window.__keyStamp;
      requestAnimationFrame(() => setTimeout(() => window.__latencies.push(performance.now() - stamp), 0));
    });
    composer.addEventListener('keydown', (e) => (window.__keyStamp = e.timeStamp), true);
  }, selector);
  const typeKeys = async (p = page, composer = page.getByTestId('composer')) => {
    await p.evaluate(() => (window.__latencies = []));
    await composer.fill('');
    for (let i = 0; i < keys; i++) {
      await composer.press(String.fromCharCode(97 + (i % 26)));
      await p.waitForTimeout(30);
    }
    await p.waitForFunction((n) => window.__latencies.length >= n, keys);
    return p.evaluate(() => window.__latencies);
  };
  await listen(page, '[data-testid="composer"]');
  // In a new chat, so the stream has a model and a conversation of its own.
  await page.keyboard.press('Control+n');
  await page.getByTestId('composer').click();
  const idle = await profiled(profile, page, 'typing', () => typeKeys());
  await page.getByTestId('composer').fill('Please be slow');
  await page.getByTestId('composer').press('Enter');
  await page.getByTestId('live-reply').getByText('word20').waitFor({ timeout: 30000 }).catch(async (e) => {
    throw new Error(`no streamed answer: ${problems.join(' | ')}\n${(await page.innerText('body')).slice(0, 2000)}`, { cause: e });
  });
  const streaming = await typeKeys();
  const stillLive = await page.getByTestId('live-reply').count();
  await page.keyboard.press('Escape');
  await page.getByTestId('composer').fill('');
  console.log(`keystroke to painted character (median of ${keys}): idle ${ms(median(idle))}, while an answer streams ` +
    `${ms(median(streaming))}${stillLive ? '' : ' (the answer ended before the typing did)'}: ratio ` +
    `${(median(streaming) / median(idle)).toFixed(2)}x (goal: at most 1.5x)`);
  // The peer: a bare page that changes one line of text in a frame every 50 ms (the scripted
  // answer's pace), typed into the same way. Idle, chromium draws a keystroke's frame at once;
  // while frames are being drawn anyway, the keystroke waits for the next one. What the bare
  // page pays for that is the least any page drawing a stream pays.
  const bare = await context.newPage();
  await bare.setContent('<!doctype html><textarea id="composer" rows="3"></textarea><p id="text"></p>');
  await listen(bare, '#composer');
  const bareIdle = await typeKeys(bare, bare.locator('#composer'));
  await bare.evaluate(() => {
    let n = 0;
    const text = document.getElementById('text');
    window.__stream = setInterval(() => requestAnimationFrame(() => (text.textContent += `word${n++} `)), 50);
  });
  const bareBusy = await typeKeys(bare, bare.locator('#composer'));
  await bare.evaluate(() => clearInterval(window.__stream));
  await bare.close();
  console.log(`  peer, a bare page with a line of text changed every 50 ms: idle ${ms(median(bareIdle))}, while it ` +
    `changes ${ms(median(bareBusy))}: ratio ${(median(bareBusy) / median(bareIdle)).toFixed(2)}x`);

  // --- idle memory in chromium -------------------------------------------------------------
  const heap = async (p) => {
    const cdp = await p.context().newCDPSession(p);
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('Performance.enable');
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'JSHeapUsedSize').value;
  };
  await page.waitForTimeout(1000);
  const uiHeap = await heap(page);
  const blank = await context.newPage();
  await blank.setContent('<!doctype html><title>empty</title><p>empty</p>');
  const blankHeap = await heap(blank);
  console.log(`idle JS heap in chromium: the interface after the runs above ${mb(uiHeap)}, ` +
    `an empty page ${mb(blankHeap)}: ratio ${(uiHeap / blankHeap).toFixed(1)}x`);
  if (problems.length) console.log('page problems: ' + problems.join(' | '));
  await context.close();
  if (child) console.log('RESULT ' + JSON.stringify({ open, typing: { idle, streaming }, bundle: eagerBytes, heap: uiHeap }));
} finally {
  await browser.close();
  await server.close();
  await program.stop();
}

// --- idle memory of the window ---------------------------------------------------------------
// The program in its WebKitGTK window, in a fresh profile, after the page has settled.
const display = process.env.DISPLAY || existsSync('/usr/bin/xvfb-run');
if (child) {
  // A run beside a baseline: the window is not measured.
} else if (!display) {
  console.log('window memory: no display and no xvfb-run, not measured');
} else {
  const rss = (pid) => {
    // The program and every process below it (the web and network processes), not the X server
    // that xvfb-run starts beside it.
    const tree = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,rss=,comm='], { encoding: 'utf8' }).trim().split('\n')
      .map((l) => l.trim().split(/\s+/)).map(([p, pp, k, name]) => [Number(p), Number(pp), Number(k), name]);
    const under = (roots) => {
      const set = new Set(roots);
      for (let grew = true; grew;) {
        grew = false;
        for (const [p, pp] of tree) if (set.has(pp) && !set.has(p)) set.add(p), (grew = true);
      }
      return set;
    };
    const program = tree.filter(([p, , , name]) => under([pid]).has(p) && name === 'quillmere').map(([p]) => p);
    const set = under(program);
    return { bytes: tree.filter(([p]) => set.has(p)).reduce((a, [, , k]) => a + k * 1024, 0), processes: set.size };
  };
  const windowRss = async () => {
    const root = mkdtempSync(join(tmpdir(), 'qm-ui-bench-window-'));
    const env = { HOME: root, XDG_DATA_HOME: join(root, 'data'), XDG_RUNTIME_DIR: root, NO_COLOR: '1',
      QUILLMERE_TEST_MOCK_KEYRING: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1', PATH: process.env.PATH,
      ...(process.env.DISPLAY ? { DISPLAY: process.env.DISPLAY } : {}) };
    const cmd = process.env.DISPLAY ? [programPath] : ['xvfb-run', '-a', '-s', '-screen 0 1600x1000x24', programPath];
    const child = spawn(cmd[0], cmd.slice(1), { env, stdio: 'ignore', detached: true });
    try {
      await new Promise((r) => setTimeout(r, 15000));
      return rss(child.pid);
    } finally {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {}
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(root, { recursive: true, force: true });
    }
  };
  const ui = await windowRss();
  console.log(`window resident memory after 15 s idle: the interface ${mb(ui.bytes)} in ${ui.processes} processes ` +
    `(the program and its web processes)`);
}
