// The real program started headless in a throw-away profile, and a real chromium on its page.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = resolve(here, '../../..');
// The browser driver comes from the interface's own packages.
const require = createRequire(join(sourceDir, 'ui/package.json'));
const { chromium } = require('playwright-core');

export const programPath = process.env.QUILLMERE_PROGRAM ?? join(sourceDir, 'build/quillmere');
/** Screenshots are kept here for a person to look at. */
export const artefactDir = process.env.QUILLMERE_UI_ARTEFACTS ?? join(dirname(programPath), 'ui-e2e');
mkdirSync(artefactDir, { recursive: true });

export async function startProgram({ mockKeyring = true } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'qm-ui-e2e-'));
  const home = join(root, 'home');
  const data = join(root, 'data');
  mkdirSync(home);
  mkdirSync(data);
  const child = spawn(programPath, ['--headless'], {
    env: {
      HOME: home,
      XDG_DATA_HOME: data,
      XDG_RUNTIME_DIR: root,
      ...(mockKeyring ? { QUILLMERE_TEST_MOCK_KEYRING: '1' } : {}),
      NO_COLOR: '1',
      PATH: process.env.PATH ?? '/usr/bin:/bin',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let err = '';
  child.stderr.on('data', (d) => (err = (err + d).slice(-20000)));
  const url = await new Promise((ok, fail) => {
    let out = '';
    const timer = setTimeout(() => fail(new Error('no address line; stderr:\n' + err)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /QUILLMERE_HEADLESS_URL=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.on('exit', (code) => fail(new Error(`program ended (${code}); stderr:\n${err}`)));
  });
  return {
    url,
    appData: join(data, 'app.quillmere.desktop'),
    stderr: () => err,
    async stop() {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(root, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
}

/** A page on the program, with the policy violations and page errors it reports collected. */
export async function openPage(browser, url, { colorScheme = 'light' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text());
  });
  await page.goto(url);
  await page.waitForSelector('html[data-ready="true"]', { timeout: 30000 });
  return { page, context, problems };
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

export async function sendText(page, text) {
  const composer = page.getByTestId('composer');
  await composer.fill(text);
  await composer.press('Enter');
}

/** The saved reply texts of the shown branch, in order. */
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
