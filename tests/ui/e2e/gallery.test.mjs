// The gallery: every main screen and state of the interface, in the light theme and the dark one,
// at three window sizes, written to docs/gallery/ with docs/gallery.md listing them. It is for
// people to look at the interface as a whole, so it runs only with QM_GALLERY=1 (CI writes no
// files) and asserts that each state could be reached and that axe finds nothing serious or
// critical on any screen, in either theme.
import assert from 'node:assert/strict';
import { after, describe, test } from 'node:test';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { axeViolations, ipc, onboard, openPage, sendText, settledReplies } from './index.mjs';
import { session, skip as noBrowser } from './session.mjs';

const wanted = process.env.QM_GALLERY === '1';
const skip = noBrowser || (wanted ? false : 'QM_GALLERY=1 writes the gallery');
const docs = join(dirname(fileURLToPath(import.meta.url)), '../../../docs');
const out = join(docs, 'gallery');
const SIZES = [[800, 600], [1280, 860], [1920, 1080]];
const THEMES = ['light', 'dark'];

const s = session();
let page, context;
const listed = [];
/** What axe found on each screen, by screen and theme. */
const violations = [];
let work;
after(() => work && rmSync(work, { recursive: true, force: true }));

/** Lets the page finish drawing what a resize or a theme change moved. */
async function settle() {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => document.fonts?.ready);
}

/**
 * Shoots the page as it stands in each theme and size. `sizes` narrows the sizes for screens
 * that read the same at every size once their layout has been seen. A menu is opened anew for
 * each shot (`open`, then `close`), since a window resized under it moves what it hangs from.
 */
async function capture(name, title, { sizes = SIZES, open = null, close = null } = {}) {
  const files = [];
  for (const theme of THEMES) {
    await page.emulateMedia({ colorScheme: theme });
    for (const [w, h] of sizes) {
      await page.setViewportSize({ width: w, height: h });
      await settle();
      if (open) {
        await open();
        await settle();
      }
      const file = `${name}-${theme}-${w}x${h}.png`;
      await page.screenshot({ path: join(out, file) });
      // Once for each theme, at the size every screen is shot at.
      if (w === 1280) for (const v of await axeViolations(page, null)) violations.push(`${name}, ${theme}: ${v}`);
      if (close) await close();
      files.push(file);
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize({ width: 1280, height: 860 });
  listed.push({ name, title, files });
}

function writeIndex() {
  const lines = [
    '# Gallery',
    '',
    'Screens of the interface in both themes, at 800×600, 1280×860 and 1920×1080 (settings pages past',
    'the first at 1280×860). Made by `QM_GALLERY=1 QUILLMERE_PROGRAM=$PWD/build/quillmere node --test tests/ui/e2e/gallery.test.mjs` against',
    'the headless program and its scripted model service; run it again after a change to the look.',
    '',
  ];
  for (const { name, title, files } of listed) {
    lines.push(`## ${title}`, '');
    for (const f of files) lines.push(`- [${f.replace(`${name}-`, '').replace('.png', '')}](gallery/${f})`);
    lines.push('', `![${title}](gallery/${files.find((f) => f.includes('light-1280')) ?? files[0]})`, '');
  }
  writeFileSync(join(docs, 'gallery.md'), lines.join('\n'));
}

describe('gallery', { skip }, () => {
  test('every main screen and state, in both themes and three sizes', { timeout: 600_000 }, async () => {
    await s.ready;
    rmSync(out, { recursive: true, force: true });
    mkdirSync(out, { recursive: true });
    work = mkdtempSync(join(tmpdir(), 'qm-gallery-'));
    ({ page, context } = await openPage(s.browser, s.program.url));
    try {
      await page.getByTestId('onboarding').waitFor();
      await capture('onboarding', 'First run');
      await onboard(page, s.server.baseUrl);
      await capture('empty-chat', 'A new chat');

      // A chat with a rich answer and a plain one after it.
      await sendText(page, 'Show me a rich answer');
      await settledReplies(page, 1);
      await sendText(page, 'Say hello');
      await settledReplies(page, 2);
      await page.locator('[data-testid="message"][data-role="assistant"] .mermaid svg, [data-testid="message"] svg').first()
        .waitFor({ timeout: 15000 }).catch(() => {});
      await page.getByTestId('messages').evaluate((e) => (e.scrollTop = 0));
      await capture('rich-answer', 'A chat with a rich answer');
      await page.getByTestId('messages').evaluate((e) => (e.scrollTop = e.scrollHeight));
      await capture('reply-hover', 'A reply pointed at: its actions', { open: async () => {
        await page.getByTestId('messages').evaluate((e) => (e.scrollTop = e.scrollHeight));
        await page.locator('[data-testid="message"][data-role="assistant"]').last().hover();
      } });

      const escape = async () => {
        await page.keyboard.press('Escape');
        await page.locator('[role="menu"], [role="listbox"]').first().waitFor({ state: 'detached' });
      };
      await capture('model-list', 'The model list', { close: escape, open: async () => {
        await page.getByTestId('model-picker').click();
        await page.getByTestId('model-options').waitFor();
      } });
      await capture('chat-menu', "The chat's menu", { close: escape, open: async () => {
        await page.getByTestId('chat-menu').click();
        await page.getByRole('menuitem', { name: 'Clear conversation' }).waitFor();
      } });
      await capture('message-menu', "A message's menu", { close: escape, open: async () => {
        await page.getByTestId('messages').evaluate((e) => (e.scrollTop = e.scrollHeight));
        const reply = page.locator('[data-testid="message"][data-role="assistant"]').last();
        await reply.hover();
        await reply.getByRole('button', { name: 'More actions' }).click();
        await page.getByRole('menuitem', { name: 'Fork from here' }).waitFor();
      } });

      await page.getByTestId('chat-menu').click();
      await page.getByRole('menuitem', { name: 'Clear conversation' }).click();
      await page.getByRole('dialog', { name: 'Clear this conversation?' }).waitFor();
      await capture('confirm', 'A confirmation');
      await page.keyboard.press('Escape');

      await page.getByTestId('open-tools').click();
      await page.getByTestId('chat-tools').waitFor();
      await capture('chat-tools', 'The tools of a chat', { sizes: [[1280, 860]] });
      await page.getByTestId('open-tools').click();

      // A file waiting in the composer, with the web search on for the message.
      await page.getByTestId('attach-input').setInputFiles({ name: 'quarterly-report.txt', mimeType: 'text/plain',
        buffer: Buffer.from('North 120, South 90') });
      await page.getByTestId('attachment-chip').waitFor();
      await page.getByTestId('search-toggle').click();
      await page.getByTestId('composer').fill('What does the report say about the North?');
      await capture('composer-attached', 'The composer with a file attached and web search on');
      await page.getByTestId('search-toggle').click();
      await page.getByRole('button', { name: 'Remove quarterly-report.txt' }).click();
      await page.getByTestId('composer').fill('');

      // A permission card, as a tool call waits for the user.
      const c = await ipc(s.program, 'create_conversation', { req: { title: 'Tidy the notes folder' } });
      await ipc(s.program, 'update_conversation_settings', { conversationId: c.id,
        req: { enabled_mcp_server_ids: ['builtin-bash'], permission_mode: 'ask', working_directory: work } });
      await page.reload();
      await page.waitForSelector('html[data-ready="true"]');
      await page.getByTestId('conversation').filter({ hasText: 'Tidy the notes folder' }).locator('.title').click();
      s.server.toolTurn(/^Tidy the notes$/, [[{ name: 'bash', args: { command: `echo tidy > ${join(tmpdir(), 'qm-gallery-outside.txt')}` } }]]);
      await sendText(page, 'Tidy the notes');
      await page.getByTestId('permission-card').waitFor({ timeout: 30000 });
      await capture('card', 'A permission card');
      await page.getByTestId('permission-card').locator('[data-decision="deny"]').click();
      await page.getByTestId('permission-card').waitFor({ state: 'detached' });

      await page.keyboard.press('Control+k');
      await page.getByRole('dialog').first().waitFor();
      await page.keyboard.type('hello');
      await page.waitForTimeout(400);
      await capture('search', 'Search');
      await page.keyboard.press('Escape');

      await page.keyboard.press('Control+/');
      await page.getByTestId('shortcuts').waitFor();
      await capture('shortcuts', 'Keyboard shortcuts', { sizes: [[1280, 860]] });
      await page.keyboard.press('Escape');

      await page.getByTestId('open-app-settings').click();
      await page.getByTestId('settings').waitFor();
      const tabs = await page.locator('[role="tab"]').evaluateAll((ts) => ts.map((t) => [t.dataset.testid, t.textContent.trim()]));
      for (const [i, [testid, label]] of tabs.entries()) {
        await page.getByTestId(testid).click();
        await page.waitForTimeout(300);
        await capture(testid.replace('settings-tab-', 'settings-'), `Settings: ${label}`, { sizes: i ? [[1280, 860]] : SIZES });
      }
      await page.getByTestId('settings-close').click();
    } finally {
      writeIndex();
      await context.close();
    }
    if (!readdirSync(out).length) throw new Error('no screen was shot');
    assert.deepEqual(violations, []);
  });
});
