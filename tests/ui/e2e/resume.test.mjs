// A page whose event stream breaks just as something happens still shows it, without a reload:
// the stream comes back naming the last event it got and is given what it missed, and when it
// was down too long for that, it is told so and the page reads again what it shows. The program
// keeps few events for a stream that comes back, so that a test outruns it quickly.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ipc, onboard, openPage, poll, sendText, settledReplies } from './index.mjs';
import { startGate } from './gate.mjs';
import { session, skip } from './session.mjs';

const KEPT_EVENTS = 20;
const s = session({ programOptions: () => ({ env: { QUILLMERE_TEST_EVENT_REPLAY: String(KEPT_EVENTS) } }) });
let gate, page, context, root;

before(async () => {
  await s.ready;
  if (skip) return;
  root = mkdtempSync(join(tmpdir(), 'qm-ui-resume-'));
  gate = await startGate(s.program);
  ({ page, context } = await openPage(s.browser, gate.pageUrl()));
  await page.getByTestId('onboarding').waitFor();
  await onboard(page, s.server.baseUrl);
});
after(async () => {
  await context?.close();
  await gate?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

let chats = 0;
/** A chat made through the back end (untitled with `title` ''), with the agent's tools, shown in the page. */
async function openChat(title = `Resumed chat ${++chats}`) {
  const workspace = mkdtempSync(join(root, 'ws-'));
  const c = await ipc(s.program, 'create_conversation', { req: { title } });
  await ipc(s.program, 'update_conversation_settings', {
    conversationId: c.id,
    req: { enabled_mcp_server_ids: ['builtin-write', 'builtin-ask-user'], permission_mode: 'ask', working_directory: workspace },
  });
  await reopen(c.id);
  return { id: c.id, workspace };
}

/** The page loaded again, showing the chat `id`. */
async function reopen(id) {
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.locator(`[data-testid="conversation"][data-id="${id}"] .title`).click();
  await page.locator(`[data-testid="conversation"].active[data-id="${id}"]`).waitFor();
}

/** The stream that came back after the cut: what it resumed from and what it passed, once it has passed `until`. */
const resumed = (from, until) => poll(() => gate.streams.slice(from + 1).find((st) => st.events.includes(until)),
  { ms: 30000, what: () => `no stream came back with "${until}": ${JSON.stringify(gate.streams.slice(from))}` });

/** Cuts the stream at the first event named `name` (and passing `match`) from now on; the stream that was cut. */
function cutAt(name, match = () => true) {
  const cutStream = gate.streams.length - 1;
  const cut = gate.cutAt((e) => e.event === name && match(JSON.parse(e.data)));
  return { cut, cutStream };
}

const question = () => page.locator('[data-testid="message"][data-role="user"]').last();
const turnDone = () => page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
  [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].some((e) =>
    /Done after \d+ tool results\./.test(e.textContent)), null, { timeout: 30000 });

describe('an event stream cut as something happens', { skip }, () => {
  test('a turn that fails with nothing saved shows its error and Retry, then and after a reload', async () => {
    const { id } = await openChat();
    s.server.fail(/^Fail behind a cut$/, 'The scripted service is down', { status: 500 });
    const { cut, cutStream } = cutAt('chat-error');
    await sendText(page, 'Fail behind a cut');
    await cut;
    const error = question().getByTestId('turn-error');
    await error.waitFor({ timeout: 30000 });
    assert.match(await error.innerText(), /The scripted service is down/);
    await settledReplies(page, 0);
    assert.equal(await page.getByTestId('stop').count(), 0, 'no Stop is left for a turn that ended');
    const back = await resumed(cutStream, 'chat-error');
    assert.ok(back.resumedFrom, 'the stream came back naming the last event it got');
    assert.ok(!back.events.includes('events-missed'));

    await reopen(id);
    await question().getByTestId('turn-error').waitFor();
    assert.match(await question().getByTestId('turn-error').innerText(), /The scripted service is down/);
    await question().getByRole('button', { name: /Retry/ }).click();
    await settledReplies(page, 1);
  });

  test('a permission card asked for while the stream was down is shown and answered', async () => {
    const { workspace } = await openChat();
    const file = join(workspace, 'behind-a-cut.txt');
    s.server.toolTurn(/^Write behind a cut$/, [[{ name: 'write', args: { path: file, content: 'written' } }]]);
    const { cut, cutStream } = cutAt('permission-requested');
    await sendText(page, 'Write behind a cut');
    await cut;
    const card = page.getByTestId('permission-card');
    await card.waitFor({ timeout: 30000 });
    assert.equal(await card.getByTestId('permission-subject').innerText(), file);
    assert.ok(!(await resumed(cutStream, 'permission-requested')).events.includes('events-missed'));
    await card.getByRole('button', { name: /Allow once/ }).click();
    await turnDone();
    assert.equal(readFileSync(file, 'utf8'), 'written');
  });

  test('a question asked while the stream was down is shown and answered', async () => {
    await openChat();
    const questions = [{ id: 'why', question: 'Why behind a cut?' }];
    s.server.toolTurn(/^Ask behind a cut$/, [[{ name: 'ask_user', args: { questions } }]]);
    const { cut, cutStream } = cutAt('ask-user-requested');
    await sendText(page, 'Ask behind a cut');
    await cut;
    const card = page.getByTestId('ask-user-card');
    await card.waitFor({ timeout: 30000 });
    assert.match(await card.innerText(), /Why behind a cut\?/);
    assert.ok(!(await resumed(cutStream, 'ask-user-requested')).events.includes('events-missed'));
    await card.getByTestId('ask-text').fill('Because');
    await card.getByTestId('ask-text').press('Control+Enter');
    await turnDone();
  });

  test('a title given while the stream was down is shown', async () => {
    const { id } = await openChat('');
    const { cut, cutStream } = cutAt('conversation-updated', (p) => p.conversation_id === id);
    await sendText(page, 'Say hello behind a cut');
    await cut;
    await page.getByTestId('chat-title').getByText('Scripted chat title').waitFor({ timeout: 30000 });
    await page.locator(`[data-testid="conversation"][data-id="${id}"]`).getByText('Scripted chat title').waitFor();
    assert.ok(!(await resumed(cutStream, 'conversation-updated')).events.includes('events-missed'));
  });

  test('a stream down for more events than are kept is told so, and the page reads again what it shows', async () => {
    const { id } = await openChat('');
    gate.refuse(true);
    const { cut, cutStream } = cutAt('chat-stream', (p) => p.conversation_id === id);
    // A second of words, more events than the program keeps, then the title.
    await sendText(page, 'A steady answer behind a long cut');
    await cut;
    for (let i = 0; ; i++) {
      const c = (await ipc(s.program, 'list_conversations')).find((x) => x.id === id);
      const tail = await ipc(s.program, 'list_messages_by_conversation', { conversationId: id, limit: 1 });
      if (c?.title && tail[0]?.sender_type !== 'user') break;
      assert.ok(i < 300, 'the reply and title were never saved');
      await new Promise((r) => setTimeout(r, 100));
    }
    gate.refuse(false);
    await settledReplies(page, 1);
    assert.match(await page.locator('[data-testid="message"][data-role="assistant"]').last().innerText(), /step0 .*step24/s);
    await page.getByTestId('chat-title').getByText('Scripted chat title').waitFor({ timeout: 30000 });
    const back = await resumed(cutStream, 'events-missed');
    assert.ok(back.resumedFrom);
    assert.equal(back.events[0], 'events-missed');
    // The title came before the stream did: the page found it by reading the chats again.
    assert.ok(!back.events.includes('conversation-updated'));
  });

  test('cards asked for in a gap too long to resume are shown after it, and answered', async () => {
    const asker = await openChat();
    const { id, workspace } = await openChat();
    const file = join(workspace, 'in-a-long-gap.txt');
    s.server.toolTurn(/^Write in a long gap$/, [[{ name: 'write', args: { path: file, content: 'written' } }]]);
    s.server.toolTurn(/^Ask in a long gap$/, [[{ name: 'ask_user', args: { questions: [{ id: 'why', question: 'Why a long gap?' }] } }]]);
    const other = await openPage(s.browser, s.program.url);
    try {
      gate.refuse(true);
      const { cut } = cutAt('permission-requested', (p) => p.conversation_id === id);
      await sendText(page, 'Write in a long gap');
      await cut;
      // Another window asks the question in the other chat, then answers at length: more events
      // than the program keeps.
      await other.page.locator(`[data-testid="conversation"][data-id="${asker.id}"] .title`).click();
      await sendText(other.page, 'Ask in a long gap');
      await other.page.getByTestId('ask-user-card').waitFor({ timeout: 30000 });
      await other.page.getByTestId('new-chat').click();
      await sendText(other.page, 'A steady answer beside the cards');
      await settledReplies(other.page, 1);
      gate.refuse(false);
      await resumed(gate.streams.length - 1, 'events-missed');

      const card = page.getByTestId('permission-card');
      await card.waitFor({ timeout: 30000 });
      assert.equal(await card.getByTestId('permission-subject').innerText(), file);
      await card.getByRole('button', { name: /Allow once/ }).click();
      await turnDone();
      assert.equal(readFileSync(file, 'utf8'), 'written');

      await page.locator(`[data-testid="conversation"][data-id="${asker.id}"] .title`).click();
      const asked = page.getByTestId('ask-user-card');
      await asked.waitFor({ timeout: 30000 });
      assert.match(await asked.innerText(), /Why a long gap\?/);
      await asked.getByTestId('ask-text').fill('Because');
      await asked.getByTestId('ask-text').press('Control+Enter');
      await turnDone();
    } finally {
      await other.context.close();
    }
  });

  test('a turn that failed unseen in a gap too long to resume shows its own error and Retry, and no Stop', async () => {
    const { id } = await openChat();
    const other = await openPage(s.browser, s.program.url);
    try {
      gate.refuse(true);
      s.server.fail(/^Fail in a long gap$/, 'Down for a while', { status: 500 });
      const { cut } = cutAt('chat-error', (p) => p.conversation_id === id);
      await sendText(page, 'Fail in a long gap');
      await cut;
      // Meanwhile another window's answer sends more events than the program keeps.
      await other.page.getByTestId('new-chat').click();
      await sendText(other.page, 'A steady answer elsewhere');
      await settledReplies(other.page, 1);
      gate.refuse(false);
      await resumed(gate.streams.length - 1, 'events-missed');
      // The error went with the lost events, but the back end kept it: the turn shows its own
      // error, in words and in detail, as it would have live, and again after a reload.
      for (const shown of ['resumed', 'reloaded']) {
        if (shown === 'reloaded') await reopen(id);
        const error = question().getByTestId('turn-error');
        await error.waitFor({ timeout: 30000 });
        assert.match(await error.locator('.what').innerText(), /^The model service could not answer \(HTTP 500\)\. /, shown);
        assert.match(await error.locator('.detail').innerText(), /Provider answered 500: Down for a while/, shown);
        await settledReplies(page, 0);
        assert.equal(await page.getByTestId('stop').count(), 0, 'no Stop is left for a turn that ended');
        assert.match(await question().innerText(), /Fail in a long gap/);
      }
      await question().getByRole('button', { name: /Retry/ }).click();
      await settledReplies(page, 1);
    } finally {
      await other.context.close();
    }
  });
});
