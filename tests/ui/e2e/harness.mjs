// The real program started headless in a throw-away profile, and a real chromium on its page.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { after, afterEach } from 'node:test';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = resolve(here, '../../..');
// The browser driver comes from the interface's own packages.
const require = createRequire(join(sourceDir, 'ui/package.json'));
const { chromium } = require('playwright-core');

/** A browser test's `skip`: it runs where Debian's chromium is installed. */
export const skip = existsSync('/usr/bin/chromium') ? false : 'chromium is not installed';

export const programPath = process.env.QUILLMERE_PROGRAM ?? join(sourceDir, 'build/quillmere');
/** Screenshots are kept here for a person to look at. */
export const artefactDir = process.env.QUILLMERE_UI_ARTEFACTS ?? join(dirname(programPath), 'ui-e2e');
mkdirSync(artefactDir, { recursive: true });

function spawnProgram(root, mockKeyring, env, port = 0, path = programPath) {
  const child = spawn(path, ['--headless', '--port', String(port)], {
    env: {
      ...env,
      HOME: join(root, 'home'),
      XDG_DATA_HOME: join(root, 'data'),
      XDG_RUNTIME_DIR: root,
      ...(mockKeyring ? { QUILLMERE_TEST_MOCK_KEYRING: '1' } : {}),
      NO_COLOR: '1',
      PATH: process.env.PATH ?? '/usr/bin:/bin',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const run = { child, err: '' };
  child.stderr.on('data', (d) => (run.err = (run.err + d).slice(-20000)));
  run.url = new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('no address line; stderr:\n' + run.err)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /QUILLMERE_HEADLESS_URL=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.on('exit', (code) => fail(new Error(`program ended (${code}); stderr:\n${run.err}`)));
  });
  return run;
}

/** Ends a run: a polite termination first (the database is closed cleanly), then a kill. */
async function endRun(run, signal) {
  const { child } = run;
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  try {
    process.kill(-child.pid, signal);
  } catch {}
  if (signal !== 'SIGKILL') {
    const late = setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }, 15000);
    await exited;
    clearTimeout(late);
  } else {
    await exited;
  }
}

/**
 * The program headless in a profile of its own. `restart(between)` ends it, runs `between`
 * while nothing holds the profile (to write into its database, say) and starts it again in the
 * same profile; `url` then names the new run. With `{ sameAddress: true }` the new run listens
 * on the old port, so the page's origin and with it its own storage carry over, as they do in
 * the window. The test key store lives in the run, so keys saved before a restart are gone after it. With `cloud`, the profile's cloud documents folder
 * is that folder, as a user points it at a cloud drive: programs given one folder sync through it.
 * `env` adds variables to the program's environment (the test origins of outside services).
 * `path` runs another build of the program (a benchmark's baseline).
 */
export async function startProgram({ mockKeyring = true, cloud = null, env = {}, path = programPath } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'qm-ui-e2e-'));
  mkdirSync(join(root, 'home'));
  mkdirSync(join(root, 'data'));
  if (cloud) {
    mkdirSync(join(root, 'home', 'Library'));
    symlinkSync(cloud, join(root, 'home', 'Library', 'Mobile Documents'));
  }
  let run = spawnProgram(root, mockKeyring, env, 0, path);
  const program = {
    url: await run.url,
    appData: join(root, 'data', 'app.quillmere.desktop'),
    database: join(root, 'data', 'app.quillmere.desktop', 'data.db'),
    stderr: () => run.err,
    async restart(between = async () => {}, { sameAddress = false } = {}) {
      const port = sameAddress ? Number(new URL(program.url).port) : 0;
      await endRun(run, 'SIGTERM');
      await between();
      run = spawnProgram(root, mockKeyring, env, port, path);
      program.url = await run.url;
    },
    async stop() {
      await endRun(run, 'SIGKILL');
      rmSync(root, { recursive: true, force: true });
    },
  };
  return program;
}

/** A pass-through on 127.0.0.1 in front of the program that can cut the page's event stream. */
export { startGate as startEventGate } from './gate.mjs';

/** A time-ordered UUID (version 7) for `ms` since the epoch, `n` making it unique within it. */
function uuidV7(ms, n) {
  const hex = ms.toString(16).padStart(12, '0') + '7' + (n & 0xfff).toString(16).padStart(3, '0') +
    (0x8000 | ((n >>> 12) & 0x3fff)).toString(16) + randomBytes(6).toString('hex');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * Appends `texts` to the active branch of conversation `conversationId` straight in the
 * database file, as the program writes messages (one after another at the branch's tip, with
 * their search rows), alternating user and assistant from the first. The program must not be
 * running (see `restart`). A branch of 10,000 takes a fraction of a second this way.
 */
export function appendMessages(database, conversationId, texts) {
  const head = sql(database, `SELECT coalesce(active_message_id, '') FROM conversations WHERE id = ${q(conversationId)}`);
  let parent = head.trim() || null;
  const start = Date.now();
  const lines = ['PRAGMA foreign_keys = ON;', 'BEGIN;'];
  texts.forEach((text, n) => {
    const id = uuidV7(start + n, n);
    const at = new Date(start + n).toISOString().replace('Z', '+00:00');
    const sender = n % 2 ? 'assistant' : 'user';
    lines.push(`INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, updated_at) ` +
      `VALUES (${q(id)}, ${q(conversationId)}, ${q(parent)}, ${q(sender)}, ${q(text)}, ${q(at)}, ${q(at)});`);
    lines.push(`INSERT INTO messages_fts (content, message_id, conversation_id) VALUES (${q(text)}, ${q(id)}, ${q(conversationId)});`);
    parent = id;
  });
  lines.push(`UPDATE conversations SET active_message_id = ${q(parent)}, updated_at = ` +
    `${q(new Date(start + texts.length).toISOString().replace('Z', '+00:00'))} WHERE id = ${q(conversationId)};`);
  lines.push('COMMIT;');
  sql(database, lines.join('\n'));
}

/**
 * Writes `n` chats straight into the database file (the program must not be running), chat `i`
 * titled `${title} ${i}` and last changed `i * everyMs` before now: the newest first, spread over
 * as many days as that makes. Their ids, newest first.
 */
export function insertConversations(database, n, { title = 'Chat', everyMs = 3600e3 } = {}) {
  const now = Date.now();
  const ids = [];
  const lines = ['BEGIN;'];
  for (let i = 0; i < n; i++) {
    const id = uuidV7(now - i * everyMs, i);
    const at = q(new Date(now - i * everyMs).toISOString().replace('Z', '+00:00'));
    lines.push(`INSERT INTO conversations (id, title, created_at, updated_at) VALUES (${q(id)}, ${q(`${title} ${i}`)}, ${at}, ${at});`);
    ids.push(id);
  }
  lines.push('COMMIT;');
  sql(database, lines.join('\n'));
  return ids;
}

/** A value as an SQL literal. */
export const q = (v) => (v === null || v === undefined ? 'NULL' : typeof v === 'number' ? String(v) :
  `'${String(v).replaceAll("'", "''")}'`);

/** Runs SQL statements on the profile's database (the program must not be running); their output. */
export function sql(database, statements) {
  return execFileSync('sqlite3', ['-bail', database], { input: statements, encoding: 'utf8' });
}

/** A new time-ordered id, as the program makes them. */
export const newId = () => uuidV7(Date.now(), Math.floor(Math.random() * 0x3ffffff));

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

// What the pages' own windows reported as uncaught (`error` and `unhandledrejection` events)
// and no test has been failed for yet. The driver is not told of them all: chromium hands a
// ResizeObserver loop only to the window's onerror.
const pageFaults = [];
const openPages = new Set();
function recordFaults() {
  const report = (text) => void window.__qmPageFault?.(text).catch(() => {});
  addEventListener('error', (e) => report('uncaught: ' + (e.error?.stack ?? e.message)));
  addEventListener('unhandledrejection', (e) => report('unhandled rejection: ' + (e.reason?.stack ?? String(e.reason))));
}

/** Fails the test that just ran when a page reported an uncaught error or rejection during it. */
async function failOnPageFaults() {
  // A round trip to each page first: what a page reported before it has reached the driver.
  await Promise.all([...openPages].map((p) => p.evaluate(() => 0).catch(() => {})));
  if (pageFaults.length) throw new Error('the page reported errors:\n' + pageFaults.splice(0).join('\n'));
}
afterEach(failOnPageFaults);
after(failOnPageFaults);

/**
 * A page on the program, with the policy violations and page errors it reports collected. Any
 * uncaught error or rejection of its window also fails the test it happens in.
 */
export async function openPage(browser, url, { colorScheme = 'light', loadTimeout = 30000 } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, colorScheme });
  const problems = [];
  await context.exposeFunction('__qmPageFault', (text) => {
    problems.push('window: ' + text);
    pageFaults.push(text);
  });
  await context.addInitScript(recordFaults);
  context.on('page', (p) => {
    openPages.add(p);
    p.once('close', () => openPages.delete(p));
  });
  const page = await context.newPage();
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text());
  });
  await page.goto(url, { timeout: loadTimeout });
  await page.waitForSelector('html[data-ready="true"]', { timeout: loadTimeout });
  return { page, context, problems };
}

/** The status line the browser logs for each command the program refuses, as tests make it do. */
export const refusedCommand = /Failed to load resource: .* 400 \(Bad Request\)/;

/**
 * Fails each test of the file after which `problems()` (a page's list, from `openPage`) holds
 * any but those `allowed` matches, and empties it for the next test.
 */
export function eachTestLeavesNoProblems(problems, allowed = refusedCommand) {
  afterEach(() => {
    const left = (problems() ?? []).splice(0).filter((p) => !allowed.test(p));
    assert.deepEqual(left, [], 'the page reported problems');
  });
}

/** Each image of `images` as the page drew it: alt text, address, natural size and the colour of pixel (1, 1). */
export async function drawnImages(images) {
  return images.evaluateAll((els) => els.map((img) => {
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    return { alt: img.alt, src: img.src, w: img.naturalWidth, h: img.naturalHeight,
      pixel: [...g.getImageData(1, 1, 1, 1).data] };
  }));
}

export async function shot(page, name) {
  await page.screenshot({ path: join(artefactDir, name + '.png') });
}

/** Goes through the first run against the scripted server and lands in the chat. */
export async function onboard(page, baseUrl) {
  await page.getByTestId('provider-type').selectOption('custom_openai');
  await page.getByTestId('api-style').selectOption('chat_completions');
  await page.getByTestId('base-url').fill(baseUrl);
  await page.getByTestId('api-key').fill('sk-test-key-0123456789');
  await page.getByTestId('list-models').click();
  await page.getByTestId('model-list').getByText('scripted-model').first().waitFor();
  await page.getByTestId('save-provider').click();
  await page.getByTestId('frame').waitFor({ timeout: 30000 });
}

/** Opens the settings (unless they are open) on the section `tab`. */
export async function openSettings(page, tab) {
  if (!(await page.getByTestId('settings').count())) await page.keyboard.press('Control+,');
  await page.getByTestId('settings-tab-' + tab).click();
  await page.getByTestId('settings-panel-' + tab).waitFor();
}

/** Closes the settings, if they are open. */
export async function closeSettings(page) {
  if (!(await page.getByTestId('settings').count())) return;
  await page.getByTestId('settings-close').click();
  await page.getByTestId('settings').waitFor({ state: 'detached' });
}

/** Chooses `value` from the list that the button `testid` opens, and waits until the button shows it. */
export async function choose(page, testid, value) {
  await page.getByTestId(testid).click();
  await page.locator(`[role="listbox"] [role="option"][data-value="${value}"]`).click();
  await page.waitForFunction(([t, v]) => document.querySelector(`[data-testid="${t}"]`)?.dataset.value === v, [testid, value]);
}

/** Chooses the model whose database id is `id` from the composer's list of models. */
export const pickModel = (page, id) => choose(page, 'model-picker', id);

/** The database id of the model the composer's list shows as chosen ('' for none). */
export const pickedModel = (page) => page.getByTestId('model-picker').getAttribute('data-value');

export async function sendText(page, text) {
  const composer = page.getByTestId('composer');
  await composer.fill(text);
  await composer.press('Enter');
}

/** The saved reply texts of the shown branch, in order. */
/** Waits until `n` saved replies are shown and none streams. */
export async function settledReplies(page, n) {
  await page.waitForFunction((count) =>
    document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === count &&
    !document.querySelector('[data-testid="live-reply"]'), n, { timeout: 30000 });
}

/**
 * Resolves once `page` has run the tasks queued so far and drawn a frame after them: what a click
 * or a change started (a navigation's request, a new tab, a fetch of what was drawn) has begun.
 */
export const pageSettled = (page) =>
  page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));

/**
 * Asks `probe` again every `every` ms until it answers something truthy, and returns that answer.
 * After `ms` it fails with `what` (a text, or a function that says what was seen instead).
 */
export async function poll(probe, { ms = 20000, every = 50, what = 'condition not met in time' } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(typeof what === 'function' ? what() : what);
    await new Promise((r) => setTimeout(r, every));
  }
}

/**
 * Checks the states a page showed one after another (`seen`, none twice in a row) against the
 * way they may go: `path` lists every true state in its order, each a text, or `{ passing: text }`
 * for one that may last too short a moment to be drawn (a page under load may show it or pass
 * over it). Each state seen is one of the path's, met in its order; none comes back; every state
 * not passing is seen; and the last one seen is the path's end.
 */
export function assertFollowed(seen, path) {
  const steps = path.map((p) => (typeof p === 'string' ? { state: p, passing: false } : { state: p.passing, passing: true }));
  const told = () => `\nseen:\n  ${seen.map((s) => JSON.stringify(s)).join('\n  ')}`;
  let at = -1;
  for (const state of seen) {
    const next = steps.findIndex((p, i) => i > at && p.state === state);
    if (next < 0) {
      const known = steps.some((p) => p.state === state);
      assert.fail(`${JSON.stringify(state)} ${known ? 'came out of its order' : 'is not a state the page may show'}${told()}`);
    }
    const missed = steps.slice(at + 1, next).find((p) => !p.passing);
    if (missed) assert.fail(`${JSON.stringify(missed.state)} was not seen before ${JSON.stringify(state)}${told()}`);
    at = next;
  }
  if (at !== steps.length - 1) assert.fail(`the page did not end on ${JSON.stringify(steps.at(-1).state)}${told()}`);
}

/** The streamed chat turn the scripted model receives for `text` after its request number `from`. */
export async function turnFor(server, text, from) {
  const req = await poll(() => server.requests.slice(from).find((r) => r.text === text && r.body.stream),
    { ms: 30000, what: `the turn "${text}" never reached the model service` });
  return req.body;
}

export async function assistantTexts(page) {
  return page.locator('[data-testid="message"][data-role="assistant"]').allInnerTexts();
}

/** One command through the headless bridge, as the page sends it. */
export async function ipc(program, command, args = {}) {
  const u = new URL(program.url);
  const res = await fetch(new URL('/ipc/' + encodeURIComponent(command), u), {
    method: 'POST',
    headers: { Authorization: 'Bearer ' + u.searchParams.get('token'), 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await res.text();
  const value = text ? JSON.parse(text) : null;
  if (!res.ok) throw new Error(`${command}: ${text}`);
  return value;
}

/**
 * Sync passes on each program of `programs` in turn until `met()` holds: a pass one side started
 * (an unlock starts one) may publish over the other's once, which the other's next pass mends.
 * After each round `met()` is given a moment: a page shows a merge through the events it brings,
 * after `sync_now` has answered, and a pass of a device alone in its group is over at once.
 */
export async function syncUntil(programs, met, { rounds = 5, settle = 2000 } = {}) {
  const shown = async () => {
    try {
      return await poll(met, { ms: settle, every: 100 });
    } catch {
      return false;
    }
  };
  for (let round = 0; round < rounds; round++) {
    if (await met()) return;
    for (const p of programs) await ipc(p, 'sync_now');
    if (await shown()) return;
  }
  throw new Error(`the devices did not meet in ${rounds} rounds of sync`);
}

/**
 * Accessibility rules over the page as it stands: the violations' rule ids and targets. With
 * `rules` null, every rule runs and only serious and critical violations are kept.
 */
export async function axeViolations(page, rules) {
  // Evaluated by the browser's debugger, which the page's policy does not govern.
  await page.evaluate(readFileSync(join(sourceDir, 'ui/node_modules/axe-core/axe.min.js'), 'utf8'));
  return page.evaluate(async (only) => {
    const r = await window.axe.run(document, only ? { runOnly: { type: 'rule', values: only } } : {});
    const kept = only ? r.violations : r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    return kept.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  }, rules);
}

/** Both themes pass the accessibility rules (serious and critical) as the page stands; `what` names it. */
export async function axeBothThemes(page, what) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page, null), [], `${what}, ${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}
