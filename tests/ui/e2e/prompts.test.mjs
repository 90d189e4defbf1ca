// Prompts into the composer, in a real browser against the real program: a library prompt from
// the settings and from the chat, and an MCP server's prompt with its argument form; an assistant
// chosen for a chat, whose model and system prompt reach the model service; the input history.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { join } from 'node:path';
import { axeViolations, choose, ipc, openPage, sendText, settledReplies, sourceDir } from './index.mjs';
import { session, skip } from './session.mjs';

const everything = join(sourceDir, 'tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const s = session({ onboarded: true });
let page, problems;

before(async () => {
  if (skip) return;
  await s.ready;
  ({ page, problems } = s);
});

/** The library prompt the tests insert, made once. */
async function reviewer() {
  const found = (await ipc(s.program, 'list_prompts')).find((p) => p.name === 'Reviewer');
  return found ?? ipc(s.program, 'create_prompt',
    { req: { name: 'Reviewer', content: 'Review this for clarity. ', description: null, category: 'Writing' } });
}

/** The MCP server whose prompts the picker offers, made once. */
async function everythingServer() {
  const found = (await ipc(s.program, 'list_mcp_servers')).find((x) => x.name === 'everything');
  return found ?? ipc(s.program, 'create_mcp_server', { name: 'everything', endpoint: null, description: null,
    config: { transport: 'stdio', command: process.execPath, args: [everything, 'stdio'] } });
}

/** The composer's draft and where its caret stands. */
const draftAndCaret = () => page.getByTestId('composer').evaluate((el) => ({ text: el.value, caret: el.selectionStart }));

async function placeCaret(text, at) {
  const composer = page.getByTestId('composer');
  await composer.fill(text);
  await composer.evaluate((el, at) => el.setSelectionRange(at, at), at);
}

describe('prompts into the composer', { skip }, () => {
  test('a library prompt inserted from the settings lands at the caret, and the settings close', async () => {
    await reviewer();
    await placeCaret('Before after', 7);
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-prompts').click();
    await page.locator('[data-testid="prompt-row"][data-name="Reviewer"]').getByTestId('prompt-insert').click();
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    assert.deepEqual(await draftAndCaret(), { text: 'Before Review this for clarity. after', caret: 32 });
    // The composer has the focus again, so typing goes on at the caret.
    await page.keyboard.type('Now');
    assert.equal((await draftAndCaret()).text, 'Before Review this for clarity. Nowafter');
  });

  test('the chat\'s prompt picker inserts a library prompt over a selection', async () => {
    const prompt = await reviewer();
    const composer = page.getByTestId('composer');
    await composer.fill('keep REPLACE keep');
    await composer.evaluate((el) => el.setSelectionRange(5, 12));
    await page.getByTestId('open-prompts').click();
    await page.locator('[data-testid="picker-library"][data-name="Reviewer"]').click();
    await page.getByTestId('prompt-picker').waitFor({ state: 'detached' });
    assert.deepEqual(await draftAndCaret(), { text: 'keep ' + prompt.content + ' keep', caret: 5 + prompt.content.length });
  });

  test('an MCP server\'s prompt asks for its required argument and inserts the text the server made', async () => {
    await everythingServer();
    await page.getByTestId('composer').fill('');
    await page.getByTestId('open-prompts').click();
    const picker = page.getByTestId('prompt-picker');
    await picker.locator('[data-testid="picker-mcp"][data-name="args-prompt"]').click({ timeout: 60000 });
    const form = picker.getByTestId('mcp-prompt-form');
    // The city is required, the state is not: inserting waits for the city only.
    assert.ok(await form.getByTestId('mcp-prompt-insert').isDisabled());
    await form.getByTestId('mcp-arg-state').fill('Texas');
    assert.ok(await form.getByTestId('mcp-prompt-insert').isDisabled());
    await form.getByTestId('mcp-arg-city').fill('Paris');
    await form.getByTestId('mcp-prompt-insert').click();
    await picker.waitFor({ state: 'detached' });
    const { text } = await draftAndCaret();
    assert.match(text, /What's weather in Paris, Texas\?/);
    // What the page inserted is what the program answers for the same arguments.
    const [server] = (await ipc(s.program, 'list_mcp_servers')).filter((x) => x.name === 'everything');
    assert.equal(text, await ipc(s.program, 'get_mcp_prompt',
      { serverId: server.id, name: 'args-prompt', arguments: { city: 'Paris', state: 'Texas' } }));
    assert.deepEqual(problems, []);
  });
});

describe('an assistant in a chat', { skip }, () => {
  test('a chat with an assistant sends the assistant\'s model and system prompt, and names it a participant', async () => {
    const [first] = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
    // Its own model, not the one the model picker shows, so the request tells which answered.
    const own = await ipc(s.program, 'create_model',
      { req: { name: 'Clerk model', provider_id: first.provider_id, model_id: 'clerk-model' } });
    const clerk = await ipc(s.program, 'create_assistant', { req: { name: 'Tide clerk',
      system_prompt: 'You are the tide clerk. Answer in tide tables.', model_id: own.id } });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('new-chat').click();
    await choose(page, 'assistant-picker', clerk.id);
    const before = s.server.requests.length;
    await sendText(page, 'When is high water?');
    await page.locator('[data-testid="message"][data-role="assistant"]').first().waitFor({ timeout: 30000 });
    const turn = s.server.requests.slice(before).find((r) => r.text === 'When is high water?');
    assert.ok(turn, 'the turn reached the model service');
    assert.equal(turn.body.model, 'clerk-model');
    // The program appends its own lines (the model, the environment) after the assistant's prompt.
    assert.equal(turn.body.messages[0].role, 'system');
    assert.ok(turn.body.messages[0].content.startsWith(clerk.system_prompt + '\n'), turn.body.messages[0].content);
    // The conversation names the assistant, not its model, as who answered.
    const chats = await ipc(s.program, 'list_conversation_ids_by_participant',
      { participantType: 'assistant', participantId: clerk.id });
    assert.equal(chats.length, 1, JSON.stringify(chats));
    const parts = await ipc(s.program, 'list_conversation_participants', { conversationId: chats[0] });
    assert.ok(!parts.some((p) => p.participant_type === 'model'), JSON.stringify(parts));

    // Back to no assistant: the picked model answers again, with no system prompt of the clerk's.
    await choose(page, 'assistant-picker', 'none');
    const mark = s.server.requests.length;
    await sendText(page, 'And low water?');
    await page.locator('[data-testid="message"][data-role="assistant"]').nth(1).waitFor({ timeout: 30000 });
    const plain = s.server.requests.slice(mark).find((r) => r.text === 'And low water?');
    assert.equal(plain.body.model, first.model_id);
    assert.ok(!JSON.stringify(plain.body.messages).includes('tide clerk'));
  });
});

describe('the input history', { skip }, () => {
  test('lists what was sent newest first, a text sent again on top, found by search and used in the composer', async () => {
    // The two the chat above sends; sending the first again moves it to the top, not twice in the list.
    for (const content of ['When is high water?', 'And low water?']) await ipc(s.program, 'add_prompt_history_entry', { content });
    await page.getByTestId('new-chat').click();
    await sendText(page, 'When is high water?');
    await settledReplies(page, 1);
    const stored = await ipc(s.program, 'get_prompt_history');
    assert.deepEqual(stored.slice(0, 2), ['When is high water?', 'And low water?']);
    assert.equal(stored.filter((t) => t === 'When is high water?').length, 1);

    await page.getByTestId('composer').fill('a draft the history replaces');
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-history').click();
    const rows = page.getByTestId('history-row');
    await rows.first().waitFor();
    assert.deepEqual((await rows.locator('.history-text').allInnerTexts()), stored);
    await page.getByTestId('history-search').fill('LOW');
    assert.deepEqual(await rows.locator('.history-text').allInnerTexts(), ['And low water?']);
    await rows.getByTestId('history-use').click();
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    assert.deepEqual(await draftAndCaret(), { text: 'And low water?', caret: 'And low water?'.length });
  });

  for (const scheme of ['light', 'dark']) {
    test(`the prompt picker, its argument form and the history screen have no serious accessibility violation, ${scheme} theme`, async () => {
      await everythingServer();
      await ipc(s.program, 'add_prompt_history_entry', { content: 'A text for the history screen' });
      const { page: p, context } = await openPage(s.browser, s.program.url, { colorScheme: scheme });
      try {
        await p.getByTestId('open-prompts').click();
        await p.locator('[data-testid="picker-mcp"][data-name="args-prompt"]').click({ timeout: 60000 });
        await p.getByTestId('mcp-prompt-form').waitFor();
        const found = await axeViolations(p, null);
        await p.keyboard.press('Escape');
        await p.getByTestId('prompt-picker').waitFor({ state: 'detached' });
        await p.keyboard.press('Control+,');
        await p.getByTestId('settings-tab-history').click();
        await p.getByTestId('history-row').first().waitFor();
        found.push(...(await axeViolations(p, null)));
        assert.deepEqual(found, []);
      } finally {
        await context.close();
      }
    });
  }
});
