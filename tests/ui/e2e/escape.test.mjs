// Esc closes what is on top and only that, in a real browser against the real program. For every
// popup, menu and dialog of the window: with an answer streaming, Esc closes it, the answer goes
// on, the focus goes back where the popup was opened from, and only a second Esc, with nothing
// open, stops the answer; with a permission card waiting, Esc closes the popup and the card still
// waits, unanswered.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ipc, pageSettled, sendText } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page, root;

// What the page asked the back end since `watch()`: a stop or a card's answer must not go out.
let asked = [];
const onRequest = (r) => {
  const m = /\/ipc\/(stop_generation|resolve_permission)$/.exec(r.url());
  if (m) asked.push(m[1]);
};

before(async () => {
  if (skip) return;
  await s.ready;
  page = s.page;
  root = mkdtempSync(join(tmpdir(), 'qm-ui-escape-'));
  // An assistant for the assistant picker to list, beside "No assistant".
  const [model] = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
  await ipc(s.program, 'create_assistant', { req: { name: 'Helper', system_prompt: 'Help.', model_id: model.id } });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  page.on('request', onRequest);
});
after(() => {
  page?.off('request', onRequest);
  if (root) rmSync(root, { recursive: true, force: true });
});

// Each popup: how it opens (a click on its trigger, or keys), and what shows while it is open.
const POPUPS = [
  { name: 'the People popover', trigger: 'participants', panel: '[data-testid="participant-list"]' },
  { name: "the chat's menu", trigger: 'chat-menu', panel: '[role="menu"]' },
  { name: 'the model picker', trigger: 'model-picker', panel: '[data-testid="model-options"]' },
  { name: 'the assistant picker', trigger: 'assistant-picker', panel: '[role="listbox"]' },
  { name: 'the prompt picker', trigger: 'open-prompts', panel: '[data-testid="prompt-picker"]' },
  { name: "the chat's tools", trigger: 'open-tools', panel: '[data-testid="chat-tools"]' },
  { name: "the chat's settings", trigger: 'open-settings', panel: '[role="dialog"][aria-label="Chat settings"]' },
  { name: 'the shortcuts dialog', keys: 'Control+/', panel: '[data-testid="shortcuts"]' },
  { name: 'the settings screen', trigger: 'open-app-settings', panel: '[data-testid="settings"]' },
];

const focused = () => page.evaluate(() => {
  const el = document.activeElement;
  return el?.dataset.testid ?? el?.closest('[data-testid]')?.dataset.testid ?? el?.tagName;
});

/** Opens `p` and waits until the keys go to it; the element the focus is to return to. */
async function open(p) {
  let from;
  if (p.keys) {
    from = await focused();
    await page.keyboard.press(p.keys);
  } else {
    from = p.trigger;
    await page.getByTestId(p.trigger).click();
  }
  await page.locator(p.panel).first().waitFor();
  // A list box keeps the focus on its button while it is open (its options are reached by the
  // arrow keys from there); every other popup takes the focus inside.
  await page.waitForFunction(([sel, trigger]) => !!document.querySelector(sel)?.contains(document.activeElement) ||
    (!!trigger && document.querySelector(sel)?.getAttribute('role') === 'listbox' &&
      document.activeElement?.dataset.testid === trigger), [p.panel, p.trigger], { timeout: 5000 })
    .catch(async () => assert.fail(`${p.name} did not take the focus but ${await focused()} kept it`));
  return from;
}

/** Esc with `p` open: it closes; where the focus is then. */
async function escCloses(p) {
  await page.keyboard.press('Escape');
  await page.locator(p.panel).first().waitFor({ state: 'detached', timeout: 5000 });
  await pageSettled(page);
  return focused();
}

let turns = 0;

/** Sends a message whose answer the scripted model holds open: it streams until released. */
async function startHeldAnswer() {
  const text = `Keep streaming ${++turns}`;
  const held = s.server.holdAnswer(new RegExp(`^${text}$`), 'An answer that would go on for a while.');
  await sendText(page, text);
  await held.started;
  await page.getByTestId('live-reply').waitFor();
  return held;
}

describe('Esc closes the topmost popup and nothing else', { skip }, () => {
  test('with an answer streaming: Esc closes each popup, the answer goes on; a second Esc stops it', async () => {
    await sendText(page, 'A first question');
    await page.locator('[data-testid="message"][data-role="assistant"]').first().waitFor({ timeout: 30000 });
    // Every popup is tried, and every one that lets its Esc through is named.
    const wrong = [];
    for (const p of POPUPS) {
      const held = await startHeldAnswer();
      asked = [];
      const from = await open(p);
      const at = await escCloses(p);
      if (asked.length) wrong.push(`${p.name}: Esc also asked for ${asked.join(', ')}`);
      if (at !== from) wrong.push(`${p.name}: the focus went to ${at}, not back to ${from}`);
      if (!asked.length) {
        assert.equal(await page.getByTestId('live-reply').count(), 1, `${p.name}: the answer still streams`);
        assert.equal(await page.getByTestId('stop').count(), 1, `${p.name}: the answer can still be stopped`);
        // Nothing open now: this Esc is the window's, and stops the answer.
        await page.keyboard.press('Escape');
      }
      await page.getByTestId('live-reply').waitFor({ state: 'detached', timeout: 10000 });
      assert.deepEqual(asked, ['stop_generation'], `${p.name}: one stop`);
      await page.locator('[data-testid="message"][data-role="assistant"]').last().getByTestId('reply-stopped')
        .waitFor({ timeout: 10000 });
      held.release();
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(s.problems, []);
  });

  test('a rename field and a search over the settings take their own Esc, with an answer streaming', async () => {
    const held = await startHeldAnswer();
    asked = [];
    // Esc in the chat list's rename field ends the rename only.
    const row = page.locator('[data-testid="conversation"].active');
    await row.hover();
    await row.getByRole('button', { name: 'Rename' }).click();
    const rename = page.getByTestId('rename-input');
    await rename.waitFor();
    await page.keyboard.press('Escape');
    await rename.waitFor({ state: 'detached' });
    // The search opened over the settings closes alone, and the keys go back to the settings.
    await page.getByTestId('open-app-settings').click();
    await page.getByTestId('settings').waitFor();
    await page.waitForFunction(() => !!document.querySelector('[data-testid="settings"]')?.contains(document.activeElement));
    await page.keyboard.press('Control+k');
    await page.getByTestId('search-dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
    await page.waitForFunction(() => !!document.querySelector('[data-testid="settings"]')?.contains(document.activeElement),
      null, { timeout: 5000 }).catch(async () => assert.fail(`the focus went to ${await focused()}, not back into the settings`));
    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    assert.deepEqual(asked, [], 'no Esc of these stopped the answer');
    assert.equal(await page.getByTestId('live-reply').count(), 1);
    await page.keyboard.press('Escape');
    await page.getByTestId('live-reply').waitFor({ state: 'detached', timeout: 10000 });
    assert.deepEqual(asked, ['stop_generation']);
    held.release();
    assert.deepEqual(s.problems, []);
  });

  test('with a permission card waiting: Esc closes each popup, the card still waits', async () => {
    const workspace = mkdtempSync(join(root, 'ws-'));
    const outside = mkdtempSync(join(root, 'outside-'));
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'A chat with a card' } });
    await ipc(s.program, 'update_conversation_settings', {
      conversationId: c.id,
      req: { enabled_mcp_server_ids: ['builtin-bash'], permission_mode: 'ask', working_directory: workspace },
    });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation').filter({ hasText: 'A chat with a card' }).locator('.title').click();
    await page.getByTestId('chat-title').getByText('A chat with a card').waitFor();
    s.server.toolTurn(/^Write the note outside$/, [[{ name: 'bash', args: { command: `echo hi > ${join(outside, 'n')}` } }]]);
    await sendText(page, 'Write the note outside');
    const card = page.getByTestId('permission-card');
    await card.waitFor({ timeout: 30000 });
    await page.waitForFunction(() => !!document.activeElement?.closest('[data-card]'));
    const requestId = await card.getAttribute('data-request-id');

    for (const p of POPUPS) {
      asked = [];
      const from = await open(p);
      const at = await escCloses(p);
      assert.deepEqual(asked, [], `${p.name}: Esc answered the card or stopped the turn`);
      assert.equal(at, from, `${p.name}: the focus after Esc`);
      assert.equal(await card.count(), 1, `${p.name}: the card still waits`);
      assert.equal(await card.getAttribute('data-request-id'), requestId);
      assert.equal(await page.getByTestId('stop').count(), 1, `${p.name}: the turn still runs`);
    }
    // The card's own Esc still refuses it, and the turn goes on to its end.
    await card.focus();
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'detached', timeout: 10000 });
    assert.deepEqual(asked, ['resolve_permission']);
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')]
      .some((e) => /Done after 1 tool results\./.test(e.textContent)), null, { timeout: 30000 });
    assert.deepEqual(s.problems, []);
  });
});
