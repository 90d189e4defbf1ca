// Prompts into the composer, in a real browser against the real program: a library prompt from
// the settings and from the chat, and an MCP server's prompt with its argument form.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { join } from 'node:path';
import { ipc, onboard, openPage, sourceDir } from './index.mjs';
import { session, skip } from './session.mjs';

const everything = join(sourceDir, 'tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js');
const s = session();
let page, problems;

/** The composer's draft and where its caret stands. */
const draftAndCaret = () => page.getByTestId('composer').evaluate((el) => ({ text: el.value, caret: el.selectionStart }));

async function placeCaret(text, at) {
  const composer = page.getByTestId('composer');
  await composer.fill(text);
  await composer.evaluate((el, at) => el.setSelectionRange(at, at), at);
}

describe('prompts into the composer', { skip }, () => {
  let prompt;

  before(async () => {
    ({ page, problems } = await openPage(s.browser, s.program.url));
    await onboard(page, s.server.baseUrl);
  });

  test('a library prompt inserted from the settings lands at the caret, and the settings close', async () => {
    prompt = await ipc(s.program, 'create_prompt',
      { req: { name: 'Reviewer', content: 'Review this for clarity. ', description: null, category: 'Writing' } });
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
    const composer = page.getByTestId('composer');
    await composer.fill('keep REPLACE keep');
    await composer.evaluate((el) => el.setSelectionRange(5, 12));
    await page.getByTestId('open-prompts').click();
    await page.locator('[data-testid="picker-library"][data-name="Reviewer"]').click();
    await page.getByTestId('prompt-picker').waitFor({ state: 'detached' });
    assert.deepEqual(await draftAndCaret(), { text: 'keep ' + prompt.content + ' keep', caret: 5 + prompt.content.length });
  });

  test('an MCP server\'s prompt asks for its required argument and inserts the text the server made', async () => {
    await ipc(s.program, 'create_mcp_server', { name: 'everything', endpoint: null, description: null,
      config: { transport: 'stdio', command: process.execPath, args: [everything, 'stdio'] } });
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
