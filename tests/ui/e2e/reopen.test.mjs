// What the program holds for a chat is what any page shows of it: a page loaded again, or another
// window with storage of its own, shows the cards that wait for the user (an approval, a question,
// a server's form) with the turn's Stop, the last turn's failure with its Retry (after a restart
// too), the error a saved reply broke off on, why a command ran without a question, and which
// servers the chat is connected to.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { eachTestLeavesNoProblems, ipc, openPage, pickModel, poll, sendText, settledReplies } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let root;
// The other windows opened by a test, closed after it.
const others = [];
before(async () => {
  if (skip) return;
  await s.ready;
  root = mkdtempSync(join(tmpdir(), 'qm-ui-reopen-'));
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});
eachTestLeavesNoProblems(() => [...(s.problems ?? []), ...others.flatMap((o) => o.problems)]);

/** `page` showing the chat named `title`, picked in its list. */
async function show(page, title) {
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
}

/** The test's page loaded again, showing the chat named `title`. */
async function reload(title) {
  await s.page.reload();
  await s.page.waitForSelector('html[data-ready="true"]');
  await show(s.page, title);
}

/** Another window on the program, with storage of its own, showing the chat named `title`. */
async function otherWindow(title) {
  const other = await openPage(s.browser, s.program.url);
  others.push(other);
  await show(other.page, title);
  return other.page;
}

async function closeOthers() {
  for (const o of others.splice(0)) {
    assert.deepEqual(o.problems, [], 'the other window reported problems');
    await o.context.close();
  }
}

let chats = 0;
/** A chat with `tools` in `mode` and a working folder of its own, opened in the test's page. */
async function openChat(tools, mode = 'ask') {
  const title = `Reopened chat ${++chats}`;
  const workspace = mkdtempSync(join(root, 'ws-'));
  const c = await ipc(s.program, 'create_conversation', { req: { title } });
  await ipc(s.program, 'update_conversation_settings', {
    conversationId: c.id, req: { enabled_mcp_server_ids: tools, permission_mode: mode, working_directory: workspace },
  });
  await reload(title);
  return { id: c.id, title, workspace };
}

/** Waits until `page` shows the card `testid` and the turn's Stop. */
async function showsWaiting(page, testid) {
  await page.getByTestId(testid).first().waitFor({ timeout: 30000 });
  await page.getByTestId('stop').waitFor({ timeout: 10000 });
}

/** The chat is not held by its turn any more: a new message is answered. */
async function answersAgain(title, replies) {
  await sendText(s.page, `Still there in ${title}?`);
  await settledReplies(s.page, replies);
}

const asker = (name) => ipc(s.program, 'create_mcp_server', {
  name,
  config: { transport: 'stdio', command: `${process.execPath} ${join(import.meta.dirname, 'mcp-asker.mjs')}`, cwd: root },
});

describe('a card that waits for the user', { skip }, () => {
  test('an approval is shown again after a reload and in another window, with the Stop, and answered there', async () => {
    const { title } = await openChat(['builtin-bash']);
    const target = join(mkdtempSync(join(root, 'outside-')), 'held.txt');
    s.server.toolTurn(/^Write outside$/, [[{ name: 'bash', args: { command: `echo held > ${target}` } }]]);
    await sendText(s.page, 'Write outside');
    await showsWaiting(s.page, 'permission-card');

    await reload(title);
    await showsWaiting(s.page, 'permission-card');
    const other = await otherWindow(title);
    await showsWaiting(other, 'permission-card');
    await other.getByTestId('permission-card').locator('button[data-decision="allow-once"]').click();
    // Answered in one window, the card goes in both, and the turn ends in both.
    await s.page.getByTestId('permission-card').waitFor({ state: 'detached', timeout: 30000 });
    await settledReplies(s.page, 1);
    await settledReplies(other, 1);
    assert.equal(readFileSync(target, 'utf8'), 'held\n');
    await closeOthers();
    await answersAgain(title, 2);
  });

  test('a question is shown again after a reload and in another window, and answered there', async () => {
    const { title } = await openChat(['builtin-ask-user']);
    s.server.toolTurn(/^Ask me one thing$/, [[{ name: 'ask_user', args: { questions: [{ id: 'why', question: 'Why now?' }] } }]]);
    await sendText(s.page, 'Ask me one thing');
    await showsWaiting(s.page, 'ask-user-card');

    await reload(title);
    await showsWaiting(s.page, 'ask-user-card');
    assert.match(await s.page.getByTestId('ask-user-card').innerText(), /Why now\?/);
    const other = await otherWindow(title);
    await showsWaiting(other, 'ask-user-card');
    const card = other.getByTestId('ask-user-card');
    await card.getByTestId('ask-text').fill('Because');
    await card.getByTestId('ask-text').press('Control+Enter');
    await s.page.getByTestId('ask-user-card').waitFor({ state: 'detached', timeout: 30000 });
    await settledReplies(s.page, 1);
    await settledReplies(other, 1);
    await closeOthers();
    await answersAgain(title, 2);
  });

  test('a server\'s form is shown again after a reload and in another window, and answered there', async () => {
    const server = await asker('Reopened desk');
    const { title } = await openChat([server.id], 'yolo');
    s.server.toolTurn(/^Book a reopened room$/, [[{ name: 'mcp_tool_use', args: { server: 'Reopened desk', tool: 'book', arguments: {} } }]]);
    await sendText(s.page, 'Book a reopened room');
    await showsWaiting(s.page, 'elicitation-card');

    await reload(title);
    await showsWaiting(s.page, 'elicitation-card');
    assert.match(await s.page.getByTestId('elicitation-card').innerText(), /Reopened desk asks for information/);
    const other = await otherWindow(title);
    await showsWaiting(other, 'elicitation-card');
    await other.getByTestId('elicitation-card').locator('[data-action="decline"]').click();
    await s.page.getByTestId('elicitation-card').waitFor({ state: 'detached', timeout: 30000 });
    await settledReplies(s.page, 1);
    await settledReplies(other, 1);
    await closeOthers();
    await answersAgain(title, 2);
  });
});

describe('the Stop of a turn the page did not start', { skip }, () => {
  test('ends it after a reload: its card goes, and the chat answers again', async () => {
    const { title } = await openChat(['builtin-ask-user']);
    s.server.toolTurn(/^Ask and be stopped$/, [[{ name: 'ask_user', args: { questions: [{ id: 'what', question: 'What then?' }] } }]]);
    await sendText(s.page, 'Ask and be stopped');
    await showsWaiting(s.page, 'ask-user-card');
    await reload(title);
    await showsWaiting(s.page, 'ask-user-card');
    await s.page.getByTestId('stop').click();
    await s.page.getByTestId('ask-user-card').waitFor({ state: 'detached', timeout: 30000 });
    await s.page.getByTestId('stop').waitFor({ state: 'detached', timeout: 30000 });
    const replies = await s.page.locator('[data-testid="message"][data-role="assistant"]').count();
    await answersAgain(title, replies + 1);
  });
});

describe('a server the chat is connected to', { skip }, () => {
  test('is marked connected in the chat\'s tools after a reload, as the list of connections says', async () => {
    const server = await asker('Connected desk');
    const { title } = await openChat([server.id], 'yolo');
    s.server.toolTurn(/^Connect the desk$/, [[{ name: 'mcp_tool_use', args: { server: 'Connected desk', tool: 'book', arguments: {} } }]]);
    await sendText(s.page, 'Connect the desk');
    await s.page.getByTestId('elicitation-card').locator('[data-action="decline"]').click({ timeout: 60000 });
    await settledReplies(s.page, 1);
    const row = (panel) => panel.locator(`input[data-tool-id="${server.id}"]`).locator('xpath=..');
    const openTools = async () => {
      await s.page.getByTestId('open-tools').click();
      const panel = s.page.getByTestId('chat-tools');
      await panel.getByTestId('chat-mcp-connection').filter({ hasText: 'Connected desk' }).waitFor();
      return panel;
    };
    await row(await openTools()).getByTestId('mcp-connected').waitFor();
    await s.page.keyboard.press('Escape');

    await reload(title);
    const panel = await openTools();
    await poll(async () => (await row(panel).getByTestId('mcp-connected').count()) === 1,
      { what: 'the row lost its connected mark after a reload' });
    await s.page.keyboard.press('Escape');
  });
});

describe('a turn that broke off', { skip }, () => {
  test('shows its error under the part of the reply it saved in another window', async () => {
    const { title } = await openChat([]);
    s.server.fail(/^Break off where all can see$/, 'The stream broke off for all', { partial: ['The first ', 'half'] });
    await sendText(s.page, 'Break off where all can see');
    await settledReplies(s.page, 1);
    const notice = (page) => page.locator('[data-testid="message"][data-role="assistant"]').last().getByTestId('reply-notice');
    assert.match(await notice(s.page).innerText(), /The stream broke off for all/);
    const other = await otherWindow(title);
    await settledReplies(other, 1);
    await poll(async () => (await notice(other).count()) > 0, { what: 'another window shows no notice' });
    assert.match(await notice(other).innerText(), /The stream broke off for all/);
    await closeOthers();
  });
});

describe('a command "Ask me" ran without a question', { skip }, () => {
  test('still says why after a reload and in another window', async () => {
    const { title, workspace } = await openChat(['builtin-bash']);
    s.server.toolTurn(/^Write inside again$/, [[{ name: 'bash', args: { command: `echo kept > ${join(workspace, 'kept.txt')}` } }]]);
    await sendText(s.page, 'Write inside again');
    await settledReplies(s.page, 1);
    const why = (page) => page.locator('[data-testid="tool-card"][data-tool="bash"]').last().getByTestId('tool-allowed-why');
    await why(s.page).waitFor();
    assert.equal(await why(s.page).innerText(), 'not asked: runs in the sandbox');

    await reload(title);
    await settledReplies(s.page, 1);
    await poll(async () => (await why(s.page).count()) > 0, { what: 'the reason is gone after a reload' });
    assert.equal(await why(s.page).innerText(), 'not asked: runs in the sandbox');
    const other = await otherWindow(title);
    await poll(async () => (await why(other).count()) > 0, { what: 'another window does not say why' });
    assert.equal(await why(other).innerText(), 'not asked: runs in the sandbox');
    await closeOthers();
  });
});

// Last: the restart empties the test key store.
describe('a turn that failed', { skip }, () => {
  test('shows its error and Retry in another window, and after a restart of the program', async () => {
    // A service without a key, so that the restart (which empties the test key store) keeps
    // the question's model usable for its Retry.
    const provider = await ipc(s.program, 'create_provider', { req: {
      name: 'Keyless again', provider_type: 'custom_openai', api_key: null, base_url: s.server.baseUrl, api_style: 'chat_completions',
    } });
    const model = await ipc(s.program, 'create_model', { req: { name: 'Keyless model', provider_id: provider.id, model_id: 'keyless-model' } });
    const { title } = await openChat([]);
    await pickModel(s.page, model.id);
    s.server.fail(/^Fail where all can see$/, 'The scripted service is down for all', { status: 500 });
    await sendText(s.page, 'Fail where all can see');
    const error = (page) => page.locator('[data-testid="message"][data-role="user"]').last().getByTestId('turn-error');
    await error(s.page).waitFor({ timeout: 30000 });

    const other = await otherWindow(title);
    await error(other).waitFor({ timeout: 10000 });
    assert.match(await error(other).innerText(), /The scripted service is down for all/);
    await closeOthers();

    // A new run listens on another port: the page's own storage starts empty there.
    await s.page.goto('about:blank');
    await s.program.restart();
    await s.page.goto(s.program.url);
    await s.page.waitForSelector('html[data-ready="true"]');
    await show(s.page, title);
    await error(s.page).waitFor({ timeout: 10000 });
    assert.match(await error(s.page).innerText(), /The scripted service is down for all/);
    await s.page.locator('[data-testid="message"][data-role="user"]').last().getByRole('button', { name: /Retry/ }).click();
    await settledReplies(s.page, 1);
    assert.equal(await s.page.getByTestId('turn-error').count(), 0);
  });
});
