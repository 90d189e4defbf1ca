// What the settings' rows and the chat's cards say about the things they show, against the real
// program and the scripted model: how many chats use what is about to be deleted, the way from an
// assistant to its chats, the counts of a file write and of an MCP server's tools, the reviewer's
// name, what allowing the network grants, the user's own picture, and the page served by the
// development server.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { png } from './fixtures.mjs';
import { axeViolations, ipc, openPage, sendText, sourceDir, sql, toolResults } from './index.mjs';
import { session, skip } from './session.mjs';

const everything = join(sourceDir, 'tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js');

const shared = session({ onboarded: true });
let program, server, page, root;
before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program, server, page } = shared);
  root = mkdtempSync(join(tmpdir(), 'qm-ui-rows-'));
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

async function openSettings(tab) {
  if (!(await page.getByTestId('settings').count())) await page.keyboard.press('Control+,');
  await page.getByTestId('settings-tab-' + tab).click();
  await page.getByTestId('settings-panel-' + tab).waitFor();
}

async function closeSettings() {
  if (!(await page.getByTestId('settings').count())) return;
  await page.getByTestId('settings-close').click();
  await page.getByTestId('settings').waitFor({ state: 'detached' });
}

async function reload() {
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
}

/** A chat with the given tools, mode and working folder, opened in the page. */
async function openChat(title, { tools = ['builtin-write'], mode = 'ask' } = {}) {
  const workspace = mkdtempSync(join(root, 'ws-'));
  const c = await ipc(program, 'create_conversation', { req: { title } });
  await ipc(program, 'update_conversation_settings', {
    conversationId: c.id,
    req: { enabled_mcp_server_ids: tools, permission_mode: mode, working_directory: workspace },
  });
  await reload();
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
  return { id: c.id, workspace };
}

/** Waits until the turn ended and its answer is saved. */
async function turnDone() {
  await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
    [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].some((e) =>
      /Done after \d+ tool results\./.test(e.textContent)), null, { timeout: 30000 });
}

const scriptedModel = async () => (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');

describe('what deleting would touch', { skip }, () => {
  test('the question before a delete says how many chats use it, and an assistant row opens its chats', async () => {
    const model = await scriptedModel();
    const helper = await ipc(program, 'create_assistant', { req: { name: 'Harbour guide', system_prompt: 'You guide.', model_id: model.id } });
    const prompt = await ipc(program, 'create_prompt', { req: { name: 'Tide tables', content: 'Give the tides.', description: null, category: null } });
    const preset = await ipc(program, 'create_model_parameter_preset', { req: { name: 'Calm sea', temperature: 0.2 } });
    const chats = [];
    for (const title of ['Ferry times', 'Lighthouse visit']) {
      const c = await ipc(program, 'create_conversation', { req: { title } });
      await ipc(program, 'add_conversation_participant', {
        req: { conversation_id: c.id, participant_type: 'assistant', participant_id: helper.id, display_name: null } });
      chats.push(c);
    }
    await ipc(program, 'update_conversation_settings', { conversationId: chats[0].id,
      req: { system_prompt_mode: 'existing', selected_system_prompt_id: prompt.id,
        selected_preset_id: preset.id, use_provider_defaults: false, use_custom_parameters: false } });
    await reload();

    const question = async (open, name, text) => {
      await open();
      const ask = page.getByRole('dialog', { name });
      await ask.waitFor();
      assert.match(await ask.innerText(), text);
      await ask.getByRole('button', { name: 'Cancel' }).click();
      await ask.waitFor({ state: 'detached' });
    };
    await openSettings('prompts');
    await question(() => page.locator('[data-testid="prompt-row"][data-name="Tide tables"]').getByTestId('prompt-delete').click(),
      'Delete this prompt?', /Used in 1 chat\./);
    await openSettings('presets');
    // A preset chats use is asked about, where a preset nothing uses went at once.
    await question(() => page.locator('[data-testid="preset-row"][data-preset-name="Calm sea"]').getByTestId('preset-delete').click(),
      'Delete this preset?', /Used in 1 chat\./);
    assert.ok(await ipc(program, 'get_model_parameter_preset', { id: preset.id }));
    await openSettings('assistants');
    const row = page.locator('[data-testid="assistant-row"][data-name="Harbour guide"]');
    // The count, and what becomes of those chats.
    await question(() => row.getByTestId('assistant-delete').click(), 'Delete this assistant?',
      /Used in 2 chats\. Chats that use it keep their messages and its replies; they answer again once you choose another assistant or a model in them\./);
    assert.ok(await ipc(program, 'get_assistant', { id: helper.id }));

    // Its chats, the most recently changed first; one of them opens in place of the settings.
    await row.getByTestId('assistant-chats').click();
    const list = row.getByTestId('assistant-chat-list');
    await list.getByTestId('assistant-chat').first().waitFor();
    assert.deepEqual(await list.getByTestId('assistant-chat').allInnerTexts(), ['Lighthouse visit', 'Ferry times']);
    assert.equal(await row.getByTestId('assistant-chats').getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await axeViolations(page, null), []);
    await list.getByRole('button', { name: 'Ferry times' }).click();
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    await page.getByTestId('chat-title').getByText('Ferry times').waitFor();
  });
});

describe('what deleting an assistant leaves', { skip }, () => {
  // The chat shown before the delete already has the assistant as its choice in the page.
  for (const shownBefore of [false, true]) {
  test(`its chats keep their messages and its replies, and answer again once a model is chosen${shownBefore ? ', a chat shown before it too' : ''}`, async () => {
    const model = await scriptedModel();
    const name = shownBefore ? 'Bosun' : 'Deckhand';
    const title = shownBefore ? 'Bosun chores' : 'Deck chores';
    const helper = await ipc(program, 'create_assistant', { req: { name, system_prompt: 'You swab.', model_id: model.id } });
    const c = await ipc(program, 'create_conversation', { req: { title } });
    await ipc(program, 'add_conversation_participant', {
      req: { conversation_id: c.id, participant_type: 'assistant', participant_id: helper.id, display_name: name } });
    const asked = await ipc(program, 'create_message', { req: { conversation_id: c.id, sender_type: 'user', content: 'Is the deck clean?' } });
    await ipc(program, 'create_message', { req: { conversation_id: c.id, parent_id: asked.id, sender_type: 'assistant',
      sender_id: helper.id, content: 'Aye, the deck is clean.' } });
    await reload();
    if (shownBefore) {
      await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
      await page.getByTestId('chat-title').getByText(title).waitFor();
      await page.locator(`[data-testid="assistant-picker"][data-value="${helper.id}"]`).waitFor();
    }
    await openSettings('assistants');
    await page.locator(`[data-testid="assistant-row"][data-name="${name}"]`).getByTestId('assistant-delete').click();
    const ask = page.getByRole('dialog', { name: 'Delete this assistant?' });
    await ask.waitFor();
    assert.match(await ask.innerText(), /Used in 1 chat\. Chats that use it keep their messages and its replies/);
    await ask.getByRole('button', { name: /^Delete/ }).click();
    await page.locator(`[data-testid="assistant-row"][data-name="${name}"]`).waitFor({ state: 'detached' });
    await closeSettings();

    await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
    const saved = page.locator('[data-testid="message"][data-role="assistant"]').filter({ hasText: 'Aye, the deck is clean.' });
    await saved.waitFor({ timeout: 10000 });
    assert.equal(await saved.getByTestId('reply-author').innerText(), name);
    await page.getByTestId('model-picker').click();
    await page.locator(`[role="listbox"] [role="option"][data-value="${model.id}"]`).click();
    await sendText(page, 'Anyone on deck?');
    await page.locator('[data-testid="message"][data-role="assistant"]').filter({ hasText: /Hello from the scripted model/ })
      .waitFor({ timeout: 30000 });
  });
  }
});

describe('the cards of a turn', { skip }, () => {
  test('the write card has one primary button and counts a one-line file as one line', async () => {
    const { workspace } = await openChat('One-line write');
    const path = join(workspace, 'note.txt');
    server.toolTurn(/^Write the note$/, [[{ name: 'write', args: { path, content: 'hello\n' } }]]);
    await sendText(page, 'Write the note');
    const card = page.getByTestId('permission-card').first();
    await card.waitFor({ timeout: 30000 });
    assert.deepEqual(await card.locator('button.primary').evaluateAll((bs) => bs.map((b) => b.dataset.decision)), ['allow-once']);
    assert.equal(await card.getByTestId('permission-change').innerText(), '+hello\n');
    assert.deepEqual(await axeViolations(page, null), []);
    await card.locator('button[data-decision="allow-once"]').click();
    await turnDone();
    const tool = page.locator('[data-testid="tool-card"][data-tool="write"]').last();
    assert.equal((await tool.locator('summary .count').innerText()).replace(/\s+/g, ' '), '+1 −0');
  });

  test('allowing the network for the session: the command\'s result does not say it was for one execution', async () => {
    await openChat('Network for the chat', { tools: ['builtin-bash'] });
    server.toolTurn(/^Fetch the page with curl$/, [[{ name: 'bash', args: { command: 'curl -sS https://example.org/' } }]]);
    await sendText(page, 'Fetch the page with curl');
    const card = page.getByTestId('permission-card').first();
    await card.waitFor({ timeout: 30000 });
    assert.match(await card.getByTestId('permission-network-scope').innerText(), /every later one in this chat/);
    await card.locator('button[data-decision="allow-network-session"]').click();
    await turnDone();
    const request = [...server.requests].reverse().find((r) => r.text === 'Fetch the page with curl');
    const [result] = toolResults(request.body);
    assert.ok(result !== undefined);
    assert.doesNotMatch(result, /one execution/);
    const tool = page.locator('[data-testid="tool-card"][data-tool="bash"]').last();
    await tool.locator('summary').click();
    assert.doesNotMatch(await tool.innerText(), /one execution/);
  });

  test('the tools of a chat name its reviewer as the model list does', async () => {
    const model = await scriptedModel();
    await ipc(program, 'update_model', { id: model.id, req: { name: 'Harbour Scribe', provider_id: model.provider_id, model_id: model.model_id } });
    try {
      const chat = await ipc(program, 'create_conversation', { req: { title: 'Reviewed chat' } });
      await ipc(program, 'update_conversation_settings', { conversationId: chat.id, req: { permission_mode: 'auto' } });
      // The chat's model reviews its calls when no reviewer is set.
      await ipc(program, 'add_conversation_participant', {
        req: { conversation_id: chat.id, participant_type: 'model', participant_id: model.id, display_name: null } });
      await reload();
      await page.getByTestId('conversation').filter({ hasText: 'Reviewed chat' }).locator('.title').click();
      await page.getByTestId('chat-title').getByText('Reviewed chat').waitFor();
      await page.getByTestId('open-tools').click();
      const status = page.getByTestId('review-status');
      await status.waitFor({ timeout: 30000 });
      assert.equal(await status.getAttribute('data-resolution'), 'judged');
      assert.equal(await status.innerText(), 'Calls are reviewed by Harbour Scribe.');
      assert.deepEqual(await axeViolations(page, null), []);
      await page.keyboard.press('Escape');
    } finally {
      await ipc(program, 'update_model', { id: model.id, req: { name: model.name, provider_id: model.provider_id, model_id: model.model_id } });
    }
  });
});

describe('an MCP server\'s tools', { skip }, () => {
  test('the Test and the saved row count the same tools', async () => {
    await reload();
    await openSettings('mcp');
    await page.getByTestId('mcp-add').click();
    const form = page.getByTestId('mcp-form');
    await form.getByTestId('mcp-name').fill('everything rows');
    await form.getByTestId('mcp-stdio').check();
    await form.getByTestId('mcp-command').fill(process.execPath);
    await form.getByTestId('mcp-args').fill(everything + '\nstdio');
    await form.getByTestId('mcp-test').click();
    const tested = form.getByTestId('mcp-tested');
    await tested.waitFor({ timeout: 60000 });
    const count = Number(/Connected: (\d+)/.exec(await tested.innerText())[1]);
    // Among them the tools the server offers only to a client that can answer its questions.
    assert.ok(await tested.getByText('get-roots-list', { exact: true }).count());
    await form.getByTestId('mcp-save').click();
    await form.waitFor({ state: 'detached' });
    const row = page.locator('[data-testid="mcp-row"][data-name="everything rows"]');
    await row.getByTestId('mcp-status').getByText(/^\d+ tools$/).waitFor({ timeout: 60000 });
    assert.equal(await row.getByTestId('mcp-status').innerText(), `${count} tools`);
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((s) => s.name === 'everything rows');
    await ipc(program, 'delete_mcp_server', { id: stored.id });
    await closeSettings();
  });
});

/** Whether nothing listens on `port` of localhost. */
function portFree(port) {
  return new Promise((ok) => {
    const s = net.createServer().once('error', () => ok(false)).listen(port, 'localhost', () => s.close(() => ok(true)));
  });
}

describe('the development server', { skip }, () => {
  test('serves the page from the sources, under the development policy, on the program started apart', async () => {
    const require = createRequire(join(sourceDir, 'ui/package.json'));
    const { createServer } = await import(require.resolve('vite'));
    await ipc(program, 'create_conversation', { req: { title: 'Dev server chat' } });
    const given = process.env.QUILLMERE_DEV_BRIDGE;
    process.env.QUILLMERE_DEV_BRIDGE = program.url;
    // The configuration's own port when it is free; when something else holds it on this
    // machine, any port, and the server must then announce the one it took.
    const documentedFree = await portFree(1420);
    const lines = [];
    const dev = await createServer({
      root: join(sourceDir, 'ui'),
      configFile: join(sourceDir, 'ui/vite.config.ts'),
      server: documentedFree ? {} : { port: 0 },
      customLogger: { info: (m) => lines.push(m), warn: (m) => lines.push(m), warnOnce: (m) => lines.push(m),
        error: (m) => lines.push(m), clearScreen() {}, hasErrorLogged: () => false, hasWarned: false },
    });
    let context;
    try {
      await dev.listen();
      const token = new URL(program.url).searchParams.get('token');
      const listening = dev.httpServer.address().port;
      const announced = lines.map((l) => /(http:\/\/localhost:(\d+)\/\?token=\S+)/.exec(l)).find(Boolean);
      assert.ok(announced, lines.join('\n'));
      const pageUrl = announced[1];
      assert.equal(Number(announced[2]), listening);
      assert.equal(new URL(pageUrl).searchParams.get('token'), token);
      if (documentedFree) assert.equal(listening, 1420);
      const index = await fetch(pageUrl);
      assert.match(index.headers.get('content-security-policy') ?? '', /script-src 'self' 'unsafe-inline'.*connect-src 'self' ipc: http:\/\/ipc\.localhost ws:\/\/localhost:1420 http:\/\/localhost:1420/);
      // The development server compiles each of the page's modules at its first request: the
      // first load takes seconds, and over half a minute on two busy cores.
      const opened = await openPage(shared.browser, pageUrl, { loadTimeout: 120000 });
      context = opened.context;
      const devPage = opened.page;
      assert.equal(await devPage.evaluate(() => document.documentElement.dataset.bridge), 'headless');
      // A command answered through the server: the program's chats are listed.
      await devPage.getByTestId('conversation').filter({ hasText: 'Dev server chat' }).waitFor({ timeout: 30000 });
    } finally {
      await context?.close();
      await dev.close();
      if (given === undefined) delete process.env.QUILLMERE_DEV_BRIDGE;
      else process.env.QUILLMERE_DEV_BRIDGE = given;
    }
  });
});

describe('the user\'s own picture', { skip }, () => {
  test('About shows the letters for an https picture of too many pixels, as every avatar does', async () => {
    const huge = png(10000, 10000, [0, 0, 0], { bilevel: true });
    await program.restart(async () => {
      sql(program.database, "UPDATE users SET avatar_type = 'image', avatar_image_url = 'https://pictures.test/self.png';");
    });
    const { context, page: about } = await openPage(shared.browser, program.url);
    try {
      await about.route('https://pictures.test/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: huge }));
      await about.reload();
      await about.waitForSelector('html[data-ready="true"]');
      await about.keyboard.press('Control+,');
      await about.getByTestId('settings-tab-about').click();
      const self = about.getByTestId('self-user');
      await self.locator('.avatar:not([data-checking])').waitFor();
      assert.equal(await self.locator('img').count(), 0);
      assert.equal(await about.locator('img[src="https://pictures.test/self.png"]').count(), 0);
      assert.match(await self.locator('.avatar').innerText(), /^\S{1,2}$/);
      assert.deepEqual(await axeViolations(about, null), []);
    } finally {
      await context.close();
    }
  });
});
