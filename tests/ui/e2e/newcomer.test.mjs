// What a new user reads of the chat in a real browser against the real program: the first words
// typed after the set-up reach the model, a call held by a card says it waits for the user, the
// model picked in the composer is the one a reload and a restart go on with, and a command the
// "Ask me" mode ran without a question says why.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  eachTestLeavesNoProblems, ipc, onboard, openPage, pickModel, pickedModel, poll, sendText, settledReplies, turnFor,
} from './index.mjs';
import { session, skip } from './session.mjs';

const s = session();
let page, problems, root;
before(async () => {
  if (skip) return;
  await s.ready;
  ({ page, problems } = await openPage(s.browser, s.program.url));
  root = mkdtempSync(join(tmpdir(), 'qm-ui-newcomer-'));
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});
eachTestLeavesNoProblems(() => problems);

const focusedTestId = () => page.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName);

/** Reloads the page and waits until it is up. */
async function reload() {
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
}

let chats = 0;
/** A chat with the given tools in the "Ask me" mode and a working folder of its own, opened. */
async function openChat(tools) {
  const title = `Newcomer chat ${++chats}`;
  const workspace = mkdtempSync(join(root, 'ws-'));
  const c = await ipc(s.program, 'create_conversation', { req: { title } });
  await ipc(s.program, 'update_conversation_settings', {
    conversationId: c.id, req: { enabled_mcp_server_ids: tools, permission_mode: 'ask', working_directory: workspace },
  });
  await reload();
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
  return { id: c.id, workspace };
}

const toolCard = (tool) => page.locator(`[data-testid="tool-card"][data-tool="${tool}"]`).last();
const badge = (tool) => toolCard(tool).getByTestId('tool-badge');
/** Waits until the call's badge reads `word`; what it read last otherwise. */
const badgeReads = (tool, word) => poll(async () => (await badge(tool).count()) && (await badge(tool).innerText()) === word,
  { ms: 30000, what: `the ${tool} call never read "${word}"` });

describe('the first run', { skip }, () => {
  test('leaves the focus in the message field: what is typed at once is sent', async () => {
    await page.getByTestId('onboarding').waitFor();
    await onboard(page, s.server.baseUrl);
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'composer', null, { timeout: 5000 })
      .catch(async () => assert.fail(`the focus is on ${await focusedTestId()}, not in the message field`));
    const from = s.server.requests.length;
    await page.keyboard.type('Hello right after the set-up');
    await page.keyboard.press('Enter');
    await turnFor(s.server, 'Hello right after the set-up', from);
    await settledReplies(page, 1);
  });
});

describe('a call held by a card', { skip }, () => {
  test('an approval: the call reads waiting for you, then running once allowed, then done', async () => {
    await openChat(['builtin-bash']);
    const outside = mkdtempSync(join(root, 'outside-'));
    const target = join(outside, 'late.txt');
    // A write outside the working folder is asked for; it then takes a while to run.
    const command = `sleep 2; echo late > ${target}`;
    s.server.toolTurn(/^Write late$/, [[{ name: 'bash', args: { command } }]]);
    await sendText(page, 'Write late');
    const card = page.getByTestId('permission-card').first();
    await card.waitFor({ timeout: 30000 });
    await badgeReads('bash', 'waiting for you');
    assert.equal(await toolCard('bash').getAttribute('data-state'), 'waiting');
    await card.locator('button[data-decision="allow-once"]').click();
    await badgeReads('bash', 'running');
    await badgeReads('bash', 'done');
    assert.equal(readFileSync(target, 'utf8'), 'late\n');
  });

  test('questions: the ask_user call reads waiting for you until they are answered', async () => {
    await openChat(['builtin-ask-user']);
    s.server.toolTurn(/^Ask a newcomer$/, [[{ name: 'ask_user', args: { questions: [{ id: 'why', question: 'Why?' }] } }]]);
    await sendText(page, 'Ask a newcomer');
    const card = page.getByTestId('ask-user-card').first();
    await card.waitFor({ timeout: 30000 });
    await badgeReads('ask_user', 'waiting for you');
    await card.getByTestId('ask-text').fill('Because');
    await card.getByTestId('ask-text').press('Control+Enter');
    await badgeReads('ask_user', 'done');
  });
});

describe('a command that "Ask me" ran without a question', { skip }, () => {
  test('says on its card that it ran in the sandbox, and the mode says so too', async () => {
    const { workspace } = await openChat(['builtin-bash']);
    const command = `echo kept > ${join(workspace, 'kept.txt')}`;
    s.server.toolTurn(/^Write inside$/, [[{ name: 'bash', args: { command } }]]);
    await sendText(page, 'Write inside');
    await badgeReads('bash', 'done');
    assert.equal(await page.getByTestId('permission-card').count(), 0, 'no question was asked');
    assert.equal(await toolCard('bash').getByTestId('tool-allowed-why').innerText(), 'not asked: runs in the sandbox');
    assert.equal(readFileSync(join(workspace, 'kept.txt'), 'utf8'), 'kept\n');

    await page.getByTestId('open-tools').click();
    const panel = page.getByTestId('chat-tools');
    assert.equal(await panel.getByTestId('chat-permission-mode').inputValue(), 'ask');
    assert.match(await panel.getByTestId('permission-mode-hint').innerText(), /commands that stay in the sandbox.*without a question/);
    await page.keyboard.press('Escape');
  });
});

describe('the model picked in the composer', { skip }, () => {
  test('is the one the picker shows and the next send uses, after a reload and after a restart', async () => {
    // A service without a key, so that a restart (which empties the test key store) keeps it usable.
    const provider = await ipc(s.program, 'create_provider', { req: {
      name: 'Keyless', provider_type: 'custom_openai', api_key: null, base_url: s.server.baseUrl, api_style: 'chat_completions',
    } });
    const first = await ipc(s.program, 'create_model', { req: { name: 'First pick', provider_id: provider.id, model_id: 'first-pick' } });
    const second = await ipc(s.program, 'create_model', { req: { name: 'Second pick', provider_id: provider.id, model_id: 'second-pick' } });
    await reload();
    await page.keyboard.press('Control+n');
    await pickModel(page, first.id);
    await sendText(page, 'Begin with the first');
    await settledReplies(page, 1);
    const chat = await page.evaluate(() => document.querySelector('[data-testid="conversation"].active')?.dataset.id);
    assert.ok(chat);

    await pickModel(page, second.id);
    let from = s.server.requests.length;
    await sendText(page, 'Go on with the second');
    assert.equal((await turnFor(s.server, 'Go on with the second', from)).model, 'second-pick');
    await settledReplies(page, 2);

    const reopen = async (replies) => {
      await page.locator(`[data-testid="conversation"][data-id="${chat}"] .title`).click();
      await settledReplies(page, replies);
      await poll(async () => (await pickedModel(page)) !== '', { what: 'the picker shows no model' });
    };
    const nextSendGoesTo = async (text) => {
      from = s.server.requests.length;
      await sendText(page, text);
      return (await turnFor(s.server, text, from)).model;
    };

    await reload();
    await reopen(2);
    assert.equal(await pickedModel(page), second.id, 'after a reload the picker shows the model picked last');
    assert.equal(await nextSendGoesTo('After the reload'), 'second-pick');
    await settledReplies(page, 3);

    await page.goto('about:blank');
    await s.program.restart();
    await page.goto(s.program.url);
    await page.waitForSelector('html[data-ready="true"]');
    await reopen(3);
    assert.equal(await pickedModel(page), second.id, 'after a restart the picker shows the model picked last');
    assert.equal(await nextSendGoesTo('After the restart'), 'second-pick');
    await settledReplies(page, 4);
  });
});
