// The settings screen in a real browser against the real program: what the user sets up there
// is read back through the bridge, so each test shows the rows the program keeps.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { cpSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import {
  axeViolations, closeSettings, eachTestLeavesNoProblems, ipc, launchBrowser, onboard, openPage, openSettings, poll, refusedCommand,
  shot, skip, sourceDir, startModelServer, startProgram,
} from './index.mjs';
import { startMcpHttpServer } from './mcp-http-server.mjs';

const KEY = 'sk-settings-key-0123456789';
const everything = join(sourceDir, 'tools/mcp-peers/node_modules/@modelcontextprotocol/server-everything/dist/index.js');

let program, first, second, browser, page, context, problems;

before(async () => {
  if (skip) return;
  [program, first, second, browser] = await Promise.all([
    startProgram(), startModelServer(), startModelServer({ models: ['alpha', 'beta', 'gamma'] }), launchBrowser(),
  ]);
  ({ page, context, problems } = await openPage(browser, program.url));
  await onboard(page, first.baseUrl);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await first?.close();
  await second?.close();
  await program?.stop();
});

// Each test leaves the page with no problem but the status lines of the refusals it caused.
eachTestLeavesNoProblems(() => problems);

/** The settings opened afresh on `tab`, so that they show what was made through the bridge. */
async function reopenSettings(tab) {
  if (await page.getByTestId('settings').count()) {
    await page.getByTestId('settings-close').click();
    await page.getByTestId('settings').waitFor({ state: 'detached' });
  }
  await openSettings(page, tab);
}

/** The page's problems but the status lines the browser logs for each refused command. */
const unexpected = (problems) => problems.filter((p) => !refusedCommand.test(p));

/** The second service's provider, as the first test saves it: made through the bridge when it did not run. */
async function secondProvider() {
  const saved = (await ipc(program, 'list_providers')).find((p) => p.name === 'Second service');
  if (saved) return saved.id;
  const made = await ipc(program, 'create_provider', { req: { name: 'Second service', provider_type: 'custom_openai',
    api_key: KEY, base_url: second.baseUrl, api_style: 'chat_completions' } });
  for (const id of ['alpha', 'beta']) await ipc(program, 'create_model', { req: { name: id, provider_id: made.id, model_id: id } });
  await reopenSettings('providers');
  return made.id;
}

/** The preset "Careful", as the presets test makes it. */
async function carefulPreset() {
  const found = (await ipc(program, 'list_model_parameter_presets')).find((p) => p.name === 'Careful');
  if (found) return found;
  return ipc(program, 'create_model_parameter_preset', { req: { name: 'Careful', description: null, temperature: 0.25,
    max_tokens: 1024, top_p: null, frequency_penalty: null, presence_penalty: null, additional_params: null } });
}

/** The text the program refuses a command with, asked directly. */
async function refusalOf(command, args) {
  try {
    await ipc(program, command, args);
  } catch (e) {
    return JSON.parse(e.message.slice(command.length + 2));
  }
  throw new Error(command + ' was not refused');
}

const modelsOf = async (providerId) =>
  (await ipc(program, 'list_all_models')).filter((m) => m.provider_id === providerId);

describe('providers and models', { skip }, () => {
  test('a provider is added, checked, its fetched models saved as rows, and the key never comes back', async () => {
    await openSettings(page, 'providers');
    await page.getByTestId('provider-add').click();
    const form = page.getByTestId('provider-form');
    await form.getByTestId('pf-type').selectOption('custom_openai');
    await form.getByTestId('pf-api-style').selectOption('chat_completions');
    await form.getByTestId('pf-name').fill('Second service');
    // The base URL is checked as it is typed, and saving waits for a good one.
    await form.getByTestId('pf-base-url').fill('ftp://example');
    await form.getByTestId('pf-url-error').waitFor();
    assert.ok(await form.getByTestId('pf-save').isDisabled());
    await form.getByTestId('pf-base-url').fill(second.baseUrl);
    await form.getByTestId('pf-url-error').waitFor({ state: 'detached' });
    await form.getByTestId('pf-key').fill(KEY);
    await form.getByTestId('pf-fetch').click();
    const fetched = form.getByTestId('pf-models');
    await fetched.locator('[data-testid="pf-offered"][data-model-id="gamma"]').waitFor();
    await fetched.getByRole('button', { name: 'Add alpha' }).click();
    await fetched.getByRole('button', { name: 'Add beta' }).click();
    assert.deepEqual(await form.getByTestId('pf-model').evaluateAll((els) => els.map((e) => e.dataset.modelId)),
      ['alpha', 'beta']);
    await form.getByTestId('pf-check').click();
    await form.getByTestId('pf-check-result').getByText(/Connected in \d+ ms/).waitFor({ timeout: 40000 });
    // The check spoke to the chosen model with the typed key.
    const hi = second.requests.find((r) => r.body.model === 'alpha');
    assert.equal(hi?.headers.authorization, 'Bearer ' + KEY);
    await shot(page, 'settings-provider-form');
    await form.getByTestId('pf-save').click();
    await form.waitFor({ state: 'detached' });

    const saved = (await ipc(program, 'list_providers')).find((p) => p.name === 'Second service');
    assert.ok(saved);
    const providerId = saved.id;
    assert.equal(saved.provider_type, 'custom_openai');
    assert.equal(saved.base_url, second.baseUrl);
    assert.equal(saved.api_style, 'chat_completions');
    assert.equal(saved.api_key, 'sk-...6789');
    const rows = await modelsOf(providerId);
    assert.deepEqual(rows.map((m) => [m.model_id, m.is_deleted]).sort(), [['alpha', false], ['beta', false]]);
    await page.locator(`[data-testid="provider-row"][data-provider-id="${providerId}"]`).getByText('2 models').waitFor();
    assert.ok(!(await page.content()).includes(KEY));
  });

  test('an edit removes one model, adds one, renames one, and keeps the stored key', async () => {
    const providerId = await secondProvider();
    await openSettings(page, 'providers');
    const before = await modelsOf(providerId);
    const alpha = before.find((m) => m.model_id === 'alpha');
    const beta = before.find((m) => m.model_id === 'beta');
    await page.locator(`[data-testid="provider-row"][data-provider-id="${providerId}"]`).getByTestId('provider-edit').click();
    const form = page.getByTestId('provider-form');
    // The field holds the masked form, never the key.
    assert.equal(await form.getByTestId('pf-key').inputValue(), 'sk-...6789');
    await form.locator('[data-model-id="beta"]').getByTestId('pf-model-remove').click();
    await form.locator('[data-model-id="alpha"] input').fill('Alpha renamed');
    await form.getByTestId('pf-manual').fill('gamma');
    await form.getByTestId('pf-manual-add').click();
    await form.getByTestId('pf-save').click();
    await form.waitFor({ state: 'detached' });

    const after = await modelsOf(providerId);
    const byModel = Object.fromEntries(after.map((m) => [m.model_id, m]));
    // The kept row was updated in place, the removed one left as a deleted row under its id,
    // and the new one created.
    assert.equal(byModel.alpha.id, alpha.id);
    assert.equal(byModel.alpha.name, 'Alpha renamed');
    assert.equal(byModel.alpha.created_at, alpha.created_at);
    assert.equal(byModel.beta.id, beta.id);
    assert.equal(byModel.beta.is_deleted, true);
    assert.equal(byModel.gamma.is_deleted, false);
    assert.equal(after.length, 3);
    // The key the form sent back masked is still the real one: a chat request carries it.
    const [provider] = (await ipc(program, 'list_providers')).filter((p) => p.id === providerId);
    assert.equal(provider.api_key, 'sk-...6789');
    const n = second.requests.length;
    const check = await ipc(program, 'check_provider_api', {
      providerType: 'custom_openai', apiKey: provider.api_key, baseUrl: second.baseUrl, apiStyle: 'chat_completions', modelId: 'gamma',
    });
    assert.equal(check.success, true);
    assert.equal(second.requests[n].headers.authorization, 'Bearer ' + KEY);
  });

  test('a model list that cannot be fetched shows the back end text in the form', async () => {
    await openSettings(page, 'providers');
    await page.getByTestId('provider-add').click();
    const form = page.getByTestId('provider-form');
    await form.getByTestId('pf-type').selectOption('custom_openai');
    await form.getByTestId('pf-base-url').fill('http://127.0.0.1:9/v1');
    await form.getByTestId('pf-fetch').click();
    await form.getByTestId('list-failure').waitFor({ timeout: 40000 });
    const said = await refusalOf('fetch_provider_models', { providerType: 'openai', apiKey: '', baseUrl: 'http://127.0.0.1:9/v1' });
    assert.equal((await form.getByTestId('list-failure-detail').innerText()).trim(), said);
    await form.getByRole('button', { name: 'Cancel' }).click();
  });
});

describe('presets', { skip }, () => {
  test('a preset is created through checked fields, made default, and its delete refused with the back end text', async () => {
    await openSettings(page, 'presets');
    await page.getByTestId('preset-add').click();
    const form = page.getByTestId('preset-form');
    await form.getByTestId('preset-name').fill('Careful');
    await form.getByTestId('preset-temperature').fill('warm');
    await form.getByTestId('preset-temperature-error').waitFor();
    await form.getByTestId('preset-max_tokens').fill('100.5');
    await form.getByTestId('preset-max_tokens-error').waitFor();
    assert.ok(await form.getByTestId('preset-save').isDisabled());
    await form.getByTestId('preset-temperature').fill('0.25');
    await form.getByTestId('preset-max_tokens').fill('1024');
    await form.getByTestId('preset-save').click();
    await form.waitFor({ state: 'detached' });
    const row = page.locator('[data-testid="preset-row"][data-preset-name="Careful"]');
    await row.getByTestId('preset-make-default').click();
    await row.getByTestId('preset-default-tag').waitFor();
    const def = await ipc(program, 'get_default_model_parameter_preset');
    assert.equal(def.name, 'Careful');
    assert.equal(def.temperature, 0.25);
    assert.equal(def.max_tokens, 1024);
    // The default is listed first and the former default lost its mark.
    assert.equal(await page.getByTestId('preset-row').first().getAttribute('data-preset-name'), 'Careful');
    assert.equal((await ipc(program, 'list_model_parameter_presets')).filter((p) => p.is_default).length, 1);
    await row.getByTestId('preset-delete').click();
    await page.getByTestId('preset-error').getByText('Cannot delete the default preset; set another default first').waitFor();
    assert.ok(await ipc(program, 'get_model_parameter_preset', { id: def.id }));
    // Built-in presets are shown, not edited.
    const balanced = page.locator('[data-testid="preset-row"][data-preset-name="Balanced"]');
    assert.equal(await balanced.getByTestId('preset-delete').count(), 0);
    await balanced.getByTestId('preset-edit').click();
    assert.equal(await page.getByTestId('preset-name').getAttribute('readonly'), '');
    assert.equal(await page.getByTestId('preset-save').count(), 0);
  });
});

describe('assistants', { skip }, () => {
  test('an assistant is saved with its model, preset and a library prompt, then edited in place', async () => {
    const careful = await carefulPreset();
    await reopenSettings('assistants');
    await page.getByTestId('assistant-add').click();
    const form = page.getByTestId('assistant-form');
    await form.getByTestId('assistant-name').fill('x');
    await form.getByTestId('assistant-name').fill('');
    await form.getByText('An assistant needs a name.').waitFor();
    await form.getByTestId('assistant-name').fill('Reviewer');
    const models = (await ipc(program, 'list_all_models')).filter((m) => !m.is_deleted);
    const model = models.find((m) => m.model_id === 'scripted-model');
    await form.getByTestId('assistant-model').selectOption(model.id);
    await form.getByTestId('assistant-preset').selectOption(careful.id);
    const library = (await ipc(program, 'list_prompts'))[0];
    await form.getByLabel('Start from a library prompt').selectOption(library.id);
    assert.equal(await form.getByTestId('assistant-system').inputValue(), library.content);
    await form.getByTestId('assistant-save').click();
    await form.waitFor({ state: 'detached' });
    const [saved] = (await ipc(program, 'list_assistants')).filter((x) => x.name === 'Reviewer');
    assert.equal(saved.model_id, model.id);
    assert.equal(saved.model_parameter_preset_id, careful.id);
    assert.equal(saved.system_prompt, library.content);
    assert.equal(saved.avatar_type, 'text');
    await page.locator('[data-testid="assistant-row"][data-name="Reviewer"]').getByTestId('assistant-edit').click();
    await page.getByTestId('assistant-form').getByLabel('Role (optional)').fill('Code reviewer');
    await page.getByTestId('assistant-save').click();
    await page.getByTestId('assistant-form').waitFor({ state: 'detached' });
    const again = await ipc(program, 'get_assistant', { id: saved.id });
    assert.equal(again.role, 'Code reviewer');
    assert.equal(again.model_parameter_preset_id, careful.id);
    // The preset is now in use, so its delete is refused with the count.
    await openSettings(page, 'presets');
    // Not the default (which is refused first).
    const balanced = page.getByTestId('preset-row').filter({ hasText: 'Balanced' });
    if ((await ipc(program, 'get_default_model_parameter_preset'))?.id === careful.id) {
      await balanced.getByTestId('preset-make-default').click();
      await balanced.getByTestId('preset-default-tag').waitFor();
    }
    await page.locator('[data-testid="preset-row"][data-preset-name="Careful"]').getByTestId('preset-delete').click();
    await page.getByTestId('preset-error').getByText('Cannot delete preset: 1 assistant(s) are using it').waitFor();
  });
});

describe('translator', { skip }, () => {
  test('a text is sent with the translation shape into a scratch chat that is deleted, and its history written', async () => {
    await openSettings(page, 'translator');
    const sent = [];
    const onRequest = (r) => {
      if (r.url().includes('/ipc/send_message')) sent.push(r.postDataJSON());
    };
    page.on('request', onRequest);
    try {
      await page.getByTestId('translator-text').fill('Guten Morgen, wie geht es dir heute?');
      await page.getByTestId('translator-go').click();
      await page.getByTestId('translator-result').waitFor({ timeout: 60000 });
    } finally {
      page.off('request', onRequest);
    }
    assert.match(await page.getByTestId('translator-result').innerText(), /Hello from the scripted model/);
    assert.equal(sent.length, 1);
    const args = sent[0];
    assert.deepEqual(Object.keys(args).sort(), ['apiKey', 'apiStyle', 'baseUrl', 'content', 'conversationId',
      'disableTools', 'includeHistory', 'model', 'modelDbId', 'provider', 'searchEnabled', 'systemPrompt',
      'useProviderDefaults']);
    assert.equal(args.includeHistory, false);
    assert.equal(args.searchEnabled, false);
    assert.equal(args.useProviderDefaults, true);
    assert.equal(args.disableTools, true);
    assert.equal(args.content, 'Guten Morgen, wie geht es dir heute?');
    // The key went as its masked form only.
    assert.ok(!String(args.apiKey).includes('sk-test-key-0123456789'));
    // The scratch conversation is gone, and the model got no earlier messages.
    assert.equal(await ipc(program, 'get_conversation', { id: args.conversationId }), null);
    const asked = first.requests.at(-1).body;
    assert.equal(asked.messages.filter((m) => m.role === 'user').length, 1);
    assert.equal(asked.tools, undefined);
    // The history is written after the answer is shown; its row appears once it is.
    await page.getByTestId('translator-entry').first().waitFor();
    const [entry] = await ipc(program, 'list_translation_history');
    assert.equal(entry.source_text, 'Guten Morgen, wie geht es dir heute?');
    assert.match(entry.translated_text, /Hello from the scripted model/);
    assert.equal(JSON.parse(await ipc(program, 'get_setting', { key: 'translation_recent_languages' }))[0], entry.target_language);
    // With the history switched off nothing more is written.
    await page.getByTestId('translator-history-on').uncheck();
    await waitFor(async () => (await ipc(program, 'get_setting', { key: 'translation_history_enabled' })) === 'false');
    await page.getByTestId('translator-text').fill('Noch ein Satz auf Deutsch, bitte.');
    await page.getByTestId('translator-go').click();
    await page.getByTestId('translator-go').getByText('Translate', { exact: true }).waitFor({ timeout: 60000 });
    assert.equal((await ipc(program, 'list_translation_history')).length, 1);
  });
});

describe('prompt library', { skip }, () => {
  test('a prompt is saved under its category, starred, found by search, and deleted', async () => {
    await openSettings(page, 'prompts');
    await page.getByTestId('prompt-add').click();
    const form = page.getByTestId('prompt-form');
    await form.getByTestId('prompt-name').fill('Summarise');
    await form.getByTestId('prompt-name').fill('');
    await form.getByText('A prompt needs a name.').waitFor();
    await form.getByTestId('prompt-name').fill('Summarise');
    await form.getByTestId('prompt-category').fill('Writing');
    await form.getByTestId('prompt-content').fill('Summarise the page in three sentences.');
    await form.getByTestId('prompt-save').click();
    await form.waitFor({ state: 'detached' });
    const row = page.locator('[data-testid="prompt-group"][data-category="Writing"] [data-testid="prompt-row"][data-name="Summarise"]');
    await row.getByTestId('prompt-star').click();
    await row.locator('[aria-pressed="true"]').waitFor();
    const [saved] = (await ipc(program, 'list_prompts')).filter((x) => x.name === 'Summarise');
    assert.equal(saved.category, 'Writing');
    assert.equal(saved.content, 'Summarise the page in three sentences.');
    assert.equal(saved.is_starred, true);
    await page.getByTestId('prompt-search').fill('three sentences');
    assert.deepEqual(await page.getByTestId('prompt-row').evaluateAll((els) => els.map((e) => e.dataset.name)), ['Summarise']);
    await page.getByTestId('prompt-search').fill('');
    // The page asks in its own dialog, never the browser's, with the safe answer focused.
    let browserAsked = false;
    const onDialog = (d) => { browserAsked = true; void d.dismiss(); };
    page.on('dialog', onDialog);
    await row.getByTestId('prompt-delete').click();
    const ask = page.getByRole('dialog', { name: 'Delete this prompt?' });
    await ask.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'confirm-cancel');
    await ask.getByRole('button', { name: 'Delete' }).click();
    await row.waitFor({ state: 'detached' });
    page.off('dialog', onDialog);
    assert.equal(browserAsked, false);
    assert.equal((await ipc(program, 'get_prompt', { id: saved.id })), null);
  });
});

describe('chat and agent settings', { skip }, () => {
  test('switches and choices are written as the back end reads them; a bad variable name is caught as typed', async () => {
    await openSettings(page, 'chat');
    await page.getByTestId('default-permission-mode').selectOption('ask');
    await page.getByTestId('render-svg').uncheck();
    await page.getByTestId('search-engine').selectOption('bing');
    await page.getByTestId('fetch-api').check();
    const read = async (key) => ipc(program, 'get_setting', { key });
    await waitFor(async () => (await read('web_fetch_mode')) === 'api');
    assert.equal(await read('default_permission_mode'), 'ask');
    assert.equal(await read('render_svg_figures'), 'false');
    assert.equal(await read('search_provider'), 'bing');

    await page.getByTestId('bash-env-input').fill('9BAD');
    await page.getByTestId('bash-env').getByText('A variable name is letters').waitFor();
    assert.ok(await page.getByTestId('bash-env-add').isDisabled());
    await page.getByTestId('bash-env-input').fill('MY_TOOL_HOME');
    await page.getByTestId('bash-env-add').click();
    await page.getByTestId('bash-env').getByText('MY_TOOL_HOME').first().waitFor();
    assert.ok((await ipc(program, 'get_bash_environment')).passthrough.includes('MY_TOOL_HOME'));
    const sandbox = await ipc(program, 'get_sandbox_status');
    assert.match(await page.getByTestId('sandbox-status').innerText(), sandbox.available ? /isolated/ : /No sandbox/);
  });
});

describe('logs', { skip }, () => {
  test('the program log level is changed and read back from its key, also after reopening', async () => {
    await openSettings(page, 'logs');
    await page.getByTestId('log-level-backend').selectOption('debug');
    await page.getByText('Now logging at debug.').waitFor();
    assert.equal(await ipc(program, 'get_setting', { key: 'log_level_rust' }), 'debug');
    await page.getByTestId('log-cap').fill('12.5');
    assert.ok(await page.getByTestId('log-cap-save').isDisabled());
    await page.getByTestId('log-cap').fill('20');
    await page.getByTestId('log-cap-save').click();
    await waitFor(async () => (await ipc(program, 'get_setting', { key: 'log_max_total_mb' })) === '20');
    await page.getByTestId('settings-close').click();
    await openSettings(page, 'logs');
    // The section has read its keys once it shows the storage line.
    await page.getByTestId('log-storage').waitFor();
    assert.equal(await page.getByTestId('log-level-backend').inputValue(), 'debug');
    assert.equal(await page.getByTestId('log-cap').inputValue(), '20');
  });
});

describe('MCP servers', { skip }, () => {
  test('an outside STDIO server is tested before saving, saved, and listed with its tool count', async () => {
    await openSettings(page, 'mcp');
    await page.getByTestId('mcp-add').click();
    const form = page.getByTestId('mcp-form');
    await form.getByTestId('mcp-name').fill('everything');
    await form.getByTestId('mcp-stdio').check();
    // Saving with no command is refused in the form.
    await form.getByTestId('mcp-save').click();
    await form.getByText('A STDIO server needs a command to start.').waitFor();
    await form.getByTestId('mcp-command').fill(process.execPath);
    await form.getByTestId('mcp-args').fill(everything + '\nstdio');
    await form.getByTestId('mcp-env').fill('EVERYTHING_SECRET=do-not-show-0123456789');
    await form.getByTestId('mcp-test').click();
    const tested = form.getByTestId('mcp-tested');
    await tested.waitFor({ timeout: 60000 });
    const count = Number(/Connected: (\d+)/.exec(await tested.innerText())[1]);
    assert.ok(count > 0);
    assert.ok(await tested.getByText('echo', { exact: true }).count());
    await form.getByTestId('mcp-save').click();
    await form.waitFor({ state: 'detached' });
    const row = page.locator('[data-testid="mcp-row"][data-name="everything"]');
    await row.getByTestId('mcp-status').getByText(/^\d+ tools$/).waitFor({ timeout: 60000 });
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((s) => s.name === 'everything');
    // The row counts the tools of the saved server's live connection (which may offer more than
    // the bare test connection: some tools depend on what the client can do).
    const live = await ipc(program, 'list_mcp_server_tools', { id: stored.id });
    assert.ok(live.length >= count);
    assert.equal(await row.getByTestId('mcp-status').innerText(), `${live.length} tools`);
    const config = JSON.parse(stored.config);
    assert.equal(config.transport, 'stdio');
    assert.equal(config.command, process.execPath);
    assert.deepEqual(config.args, [everything, 'stdio']);
    // The edit form shows the environment value masked, and saving it back keeps it working.
    await row.getByTestId('mcp-edit').click();
    const env = await page.getByTestId('mcp-env').inputValue();
    assert.ok(env.startsWith('EVERYTHING_SECRET=') && !env.includes('do-not-show-0123456789'), env);
    // Testing the edit names the server, so that its masked value stands for the stored one.
    const sent = page.waitForRequest((r) => r.url().includes('/ipc/test_mcp_stdio_connection'));
    await page.getByTestId('mcp-test').click();
    assert.equal(JSON.parse((await sent).postData()).id, stored.id);
    await page.getByTestId('mcp-tested').waitFor({ timeout: 60000 });
    await page.getByTestId('mcp-save').click();
    await page.getByTestId('mcp-form').waitFor({ state: 'detached' });
    assert.ok(!(await page.content()).includes('do-not-show-0123456789'));
    await row.getByTestId('mcp-toggle').uncheck();
    await row.getByTestId('mcp-status').getByText('switched off').waitFor();
    assert.equal((await ipc(program, 'get_mcp_server', { id: stored.id })).is_enabled, false);
  });

  test('an HTTP server is checked as typed, tested, saved with its headers and limits, and counted', async () => {
    const mcp = await startMcpHttpServer();
    try {
      await await openSettings(page, 'mcp');
      await page.getByTestId('mcp-add').click();
      const form = page.getByTestId('mcp-form');
      await form.getByTestId('mcp-name').fill('remote');
      await form.getByTestId('mcp-http').check();
      await form.getByTestId('mcp-endpoint').fill('ws://127.0.0.1/mcp');
      await form.getByText('The address must start with http:// or https://.').waitFor();
      await form.getByTestId('mcp-endpoint').fill(mcp.endpoint);
      await form.getByLabel('Headers, Name: value per line').fill('X-Team: settings-test');
      await form.getByLabel('Tool call time limit (s)').fill('45');
      await form.getByTestId('mcp-test').click();
      await form.getByTestId('mcp-tested').getByText('Connected: 2 tools.').waitFor({ timeout: 60000 });
      await form.getByTestId('mcp-save').click();
      await form.waitFor({ state: 'detached' });
      const row = page.locator('[data-testid="mcp-row"][data-name="remote"]');
      await row.getByTestId('mcp-status').getByText('2 tools').waitFor({ timeout: 60000 });
      const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'remote');
      assert.equal(stored.endpoint, mcp.endpoint);
      const config = JSON.parse(stored.config);
      assert.equal(config.transport, 'http');
      assert.equal(config.tool_call_timeout_secs, 45);
      assert.deepEqual(Object.keys(config.headers), ['X-Team']);
      // The saved server's connection sent the header.
      assert.ok(mcp.requests.some((r) => r.headers['x-team'] === 'settings-test'));
    } finally {
      await mcp.close();
    }
  });

  test('an HTTP server behind OAuth is signed in to through its authorization server, then signed out', async () => {
    const mcp = await startMcpHttpServer({ oauth: true });
    try {
      await await openSettings(page, 'mcp');
      await page.getByTestId('mcp-add').click();
      const form = page.getByTestId('mcp-form');
      await form.getByTestId('mcp-name').fill('guarded');
      await form.getByTestId('mcp-http').check();
      await form.getByTestId('mcp-endpoint').fill(mcp.endpoint);
      await form.getByLabel('Sign-in').selectOption('oauth');
      await form.getByTestId('mcp-save').click();
      await form.waitFor({ state: 'detached' });
      const row = page.locator('[data-testid="mcp-row"][data-name="guarded"]');
      await row.getByTestId('mcp-status').getByText('error').waitFor({ timeout: 60000 });
      const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'guarded');
      await row.getByTestId('mcp-edit').click();
      await page.getByTestId('mcp-sign-in').click();
      const waiting = page.getByTestId('mcp-sign-in-waiting');
      await waiting.waitFor({ timeout: 30000 });
      // The test is the user's browser: it opens the sign-in page, which sends it back to the
      // program with a code.
      const authorize = await fetch(await waiting.getAttribute('data-url'), { redirect: 'manual' });
      assert.equal(authorize.status, 302);
      const back = await fetch(authorize.headers.get('location'));
      assert.equal(back.ok, true);
      await page.getByTestId('mcp-auth-text').getByText('Signed in.').waitFor({ timeout: 30000 });
      assert.equal((await ipc(program, 'check_mcp_oauth_status', { serverId: stored.id })).is_authorized, true);
      await row.getByTestId('mcp-status').getByText('2 tools').waitFor({ timeout: 60000 });
      assert.ok(mcp.requests.some((r) => r.url.startsWith('/mcp') && r.headers.authorization === 'Bearer ' + mcp.accessToken));
      assert.ok(!(await page.content()).includes(mcp.accessToken));
      await page.getByTestId('mcp-sign-out').click();
      await page.getByTestId('mcp-auth-text').getByText('Signed out.').waitFor();
      assert.equal((await ipc(program, 'check_mcp_oauth_status', { serverId: stored.id })).is_authorized, false);
      await page.getByTestId('mcp-form').getByRole('button', { name: 'Cancel' }).click();
    } finally {
      await mcp.close();
    }
  });

  test('a failing test shows the back end text', async () => {
    await await openSettings(page, 'mcp');
    await page.getByTestId('mcp-add').click();
    const form = page.getByTestId('mcp-form');
    await form.getByTestId('mcp-name').fill('broken');
    await form.getByTestId('mcp-command').fill('/nonexistent/mcp-server');
    await form.getByTestId('mcp-test').click();
    await form.getByTestId('mcp-test-error').waitFor({ timeout: 60000 });
    const said = await refusalOf('test_mcp_stdio_connection',
      { config: { transport: 'stdio', command: '/nonexistent/mcp-server', args: [], env: {} } });
    assert.equal((await form.getByTestId('mcp-test-error').innerText()).trim(), said);
    await form.getByRole('button', { name: 'Cancel' }).click();
  });

  test('an edit of other settings keeps the trust the server was given in its tool hints', async () => {
    const made = await ipc(program, 'create_mcp_server', { name: 'trusted', description: 'first',
      config: { transport: 'stdio', command: process.execPath, args: [everything, 'stdio'], trust_annotations: true } });
    await page.getByTestId('settings-close').click();
    await openSettings(page, 'mcp');
    const row = page.locator('[data-testid="mcp-row"][data-name="trusted"]');
    await row.getByTestId('mcp-edit').click();
    const form = page.getByTestId('mcp-form');
    assert.equal(await form.getByTestId('mcp-trust-annotations').isChecked(), true);
    await form.getByLabel('Description (optional)').fill('second');
    await form.getByTestId('mcp-save').click();
    await form.waitFor({ state: 'detached' });
    const saved = await ipc(program, 'get_mcp_server', { id: made.id });
    assert.equal(saved.description, 'second');
    assert.equal(JSON.parse(saved.config).trust_annotations, true);
  });

  test('a STDIO server is saved with its time limits and switches, shown again on edit, and kept by it', async () => {
    await await openSettings(page, 'mcp');
    await page.getByTestId('mcp-add').click();
    const form = page.getByTestId('mcp-form');
    await form.getByTestId('mcp-name').fill('limited');
    await form.getByTestId('mcp-stdio').check();
    await form.getByTestId('mcp-command').fill(process.execPath);
    await form.getByTestId('mcp-args').fill(everything + '\nstdio');
    await form.getByTestId('mcp-timeout').fill('0');
    await form.getByText('The time limit is a whole number of seconds.').waitFor();
    await form.getByTestId('mcp-timeout').fill('75');
    await form.getByTestId('mcp-max-duration').fill('900');
    await form.getByTestId('mcp-reset-on-progress').uncheck();
    await form.getByTestId('mcp-prefer-2026').check();
    assert.deepEqual(await axeViolations(page, null), []);
    await form.getByTestId('mcp-save').click();
    await form.waitFor({ state: 'detached' });
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'limited');
    const want = { transport: 'stdio', tool_call_timeout_secs: 75, max_tool_call_duration_secs: 900,
      reset_timeout_on_progress: false, prefer_2026_protocol: true, trust_annotations: false };
    const pick = (c) => Object.fromEntries(Object.keys(want).map((k) => [k, c[k]]));
    assert.deepEqual(pick(JSON.parse(stored.config)), want);
    // The saved server still connects with them.
    const row = page.locator('[data-testid="mcp-row"][data-name="limited"]');
    await row.getByTestId('mcp-status').getByText(/^\d+ tools$/).waitFor({ timeout: 60000 });
    await row.getByTestId('mcp-edit').click();
    assert.equal(await page.getByTestId('mcp-timeout').inputValue(), '75');
    assert.equal(await page.getByTestId('mcp-max-duration').inputValue(), '900');
    assert.equal(await page.getByTestId('mcp-reset-on-progress').isChecked(), false);
    assert.equal(await page.getByTestId('mcp-prefer-2026').isChecked(), true);
    await page.getByTestId('mcp-save').click();
    await page.getByTestId('mcp-form').waitFor({ state: 'detached' });
    assert.deepEqual(pick(JSON.parse((await ipc(program, 'get_mcp_server', { id: stored.id })).config)), want);
  });

  test('the Test and the saved row count the same tools', async () => {
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await openSettings(page, 'mcp');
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
    await closeSettings(page);
  });
});

describe('skills', { skip }, () => {
  test('a skill is created under a checked folder name, its SKILL.md edited and saved, then switched off', async () => {
    // The gear button opens the same screen as Ctrl+,.
    if (await page.getByTestId('settings').count()) await page.getByTestId('settings-close').click();
    await page.getByTestId('open-app-settings').click();
    await openSettings(page, 'skills');
    await page.getByTestId('skill-new').click();
    const form = page.getByTestId('skill-create');
    await form.getByTestId('skill-name').fill('.hidden');
    await form.getByText('The name may not start with a dot.').waitFor();
    assert.ok(await form.getByTestId('skill-create-save').isDisabled());
    await form.getByTestId('skill-name').fill('release-notes');
    await form.getByTestId('skill-description').fill('Writes release notes from the commit log.');
    await form.getByTestId('skill-create-save').click();
    const editor = page.getByTestId('skill-editor');
    await editor.waitFor();
    const [created] = (await ipc(program, 'list_skills')).filter((x) => x.source === 'user' && x.path === 'release-notes');
    assert.ok(created);
    assert.equal(created.description, 'Writes release notes from the commit log.');
    const text = (await editor.getByTestId('skill-content').inputValue()) + '\n1. Read the log since the last tag.\n';
    await editor.getByTestId('skill-content').fill(text);
    await editor.getByTestId('skill-save').click();
    await editor.getByText('Saved.').waitFor();
    assert.equal(await ipc(program, 'read_skill_content', { id: created.id }), text);
    // A second skill of the same folder name is refused with the back end text.
    await page.getByTestId('skill-new').click();
    await page.getByTestId('skill-name').fill('release-notes');
    await page.getByTestId('skill-create-save').click();
    await page.getByTestId('skill-form-error').getByText("A skill folder named 'release-notes' already exists").waitFor();
    const row = page.locator(`[data-testid="skill-row"][data-name="${created.name}"]`);
    await row.getByTestId('skill-toggle').uncheck();
    await waitFor(async () => (await ipc(program, 'get_skill', { id: created.id })).is_enabled === false);
    await shot(page, 'settings-skills-edited');
  });
});

describe('about', { skip }, () => {
  test('the user of this device is shown by the name conversations give it', async () => {
    const self = await ipc(program, 'get_self_user');
    await openSettings(page, 'about');
    const card = page.getByTestId('self-user');
    await card.waitFor();
    assert.match(await card.innerText(), new RegExp('as ' + (self.display_name || self.username)));
  });

  test('a saved key pair is read back showing its public key only; an update check answers in words', async () => {
    const made = await ipc(program, 'generate_keypair');
    const json = await ipc(program, 'export_keypair', { publicKey: made.public_key, privateKey: made.private_key });
    await openSettings(page, 'about');
    await page.getByTestId('keypair-import-text').fill(json);
    await page.getByTestId('keypair-import').click();
    assert.equal(await page.getByTestId('keypair-public').inputValue(), made.public_key);
    await page.getByTestId('keypair-import-text').fill('');
    assert.ok(!(await page.content()).includes(made.private_key));
    await page.getByTestId('keypair-import-text').fill('{"public_key": 1}');
    await page.getByTestId('keypair-import').click();
    await page.getByTestId('keypair-error').waitFor();
    // Nothing asked the updater before the click; after it the outcome or the refusal is shown.
    await page.getByTestId('update-check').click();
    await page.getByTestId('about-version').locator('[role="status"], [role="alert"]').first().waitFor({ timeout: 40000 });
  });
});

/** The cloud folder sync writes to, inside the profile's home. */
const containerOf = (p) => join(dirname(dirname(p.appData)), 'home', 'Library', 'Mobile Documents', 'iCloud~app~quillmere');

describe('sync', { skip }, () => {
  let other, otherPage, otherContext;
  after(async () => {
    await otherContext?.close();
    await other?.stop();
  });

  test('onboarding with the suggested passphrase, then a second profile on the same cloud folder unlocks with it', async () => {
    mkdirSync(containerOf(program), { recursive: true });
    await openSettings(page, 'sync');
    const card = page.getByTestId('sync-card');
    await page.locator('[data-testid="sync-card"][data-phase="offered"]').waitFor();
    // The passphrase rule holds as the user types.
    await card.getByTestId('sync-passphrase').fill('short one');
    await card.getByText('A passphrase has at least 12 characters.').waitFor();
    assert.ok(await card.getByTestId('sync-start').isDisabled());
    await card.getByTestId('sync-suggest').click();
    await page.waitForFunction(() => (document.querySelector('[data-testid="sync-passphrase"]')?.value ?? '').length >= 12);
    const passphrase = await card.getByTestId('sync-passphrase').inputValue();
    assert.notEqual(passphrase, 'short one');
    await card.getByTestId('sync-start').click();
    await page.locator('[data-testid="sync-card"][data-phase="active"]').waitFor({ timeout: 30000 });
    const state = await ipc(program, 'get_sync_setup_state');
    assert.equal(state.onboarded, true);
    assert.equal(state.enabled, true);
    await card.getByTestId('sync-now').click();
    await card.getByTestId('sync-outcome').getByText(/^Sync pass: /).waitFor({ timeout: 60000 });
    await shot(page, 'settings-sync-active');
    await waitFor(() => readdirSync(containerOf(program)).length > 0, 30000);

    // A second profile whose cloud folder holds the same files.
    other = await startProgram();
    cpSync(containerOf(program), containerOf(other), { recursive: true });
    ({ page: otherPage, context: otherContext } = await openPage(browser, other.url));
    await onboard(otherPage, first.baseUrl);
    await otherPage.keyboard.press('Control+,');
    await otherPage.getByTestId('settings-tab-sync').click();
    const card2 = otherPage.getByTestId('sync-card');
    await otherPage.locator('[data-testid="sync-card"]:is([data-phase="join"], [data-phase="locked"])').waitFor();
    if ((await card2.getAttribute('data-phase')) === 'join') {
      // Without this group's key the silent join asks for the passphrase.
      await card2.getByTestId('sync-join').click();
    }
    await otherPage.locator('[data-testid="sync-card"][data-phase="locked"]').waitFor();
    await card2.getByTestId('sync-unlock-passphrase').fill('not the passphrase at all');
    await card2.getByTestId('sync-unlock').click();
    await card2.getByTestId('sync-error').getByText('That passphrase is wrong.').waitFor({ timeout: 30000 });
    assert.equal((await ipc(other, 'get_sync_setup_state')).needs_passphrase, true);
    await card2.getByTestId('sync-unlock-passphrase').fill(passphrase);
    await card2.getByTestId('sync-unlock').click();
    await otherPage.locator('[data-testid="sync-card"][data-phase="active"]').waitFor({ timeout: 30000 });
    const joined = await ipc(other, 'get_sync_setup_state');
    assert.equal(joined.onboarded, true);
    assert.equal(joined.needs_passphrase, false);
    await shot(otherPage, 'settings-sync-joined');
  });

  test('stopping keeps the cloud copy and says so; sync is switched on again', async () => {
    // Sync as the test above leaves it: started, and shown on its section.
    if (!(await ipc(program, 'get_sync_setup_state')).enabled) {
      mkdirSync(containerOf(program), { recursive: true });
      await ipc(program, 'complete_sync_onboarding', { passphrase: 'a passphrase for this test alone' });
      await reopenSettings('sync');
    }
    await openSettings(page, 'sync');
    const card = page.getByTestId('sync-card');
    await page.locator('[data-testid="sync-card"][data-phase="active"]').waitFor({ timeout: 30000 });
    await card.getByTestId('sync-stop').click();
    await page.locator('[data-testid="sync-card"][data-phase="stopped"]').waitFor();
    assert.notEqual((await card.getByTestId('sync-outcome').innerText()).trim(), '');
    assert.equal((await ipc(program, 'get_sync_setup_state')).enabled, false);
    await card.getByTestId('sync-enable').click();
    await page.locator('[data-testid="sync-card"][data-phase="active"]').waitFor();
  });
});

const waitFor = (cond, ms = 10000) => poll(cond, { ms, every: 100 });

// What each section shows once its reads are answered.
const READY = {
  providers: '[data-testid="provider-row"]',
  presets: '[data-testid="preset-row"]',
  models: '[data-testid="vision-status"]',
  assistants: '[data-testid="assistant-list"]',
  prompts: '[data-testid="prompt-search"]',
  translator: '[data-testid="translator-history"]',
  chat: '[data-testid="sandbox-status"]',
  mcp: '[data-testid="mcp-status"]:not(:has-text("connecting"))',
  skills: '[data-testid="skill-source"]',
  sync: '[data-testid="sync-card"]',
  about: '[data-testid="keypair"]',
  logs: '[data-testid="log-storage"]',
};
const SECTIONS = Object.keys(READY);
const axeSource = readFileSync(join(sourceDir, 'ui/node_modules/axe-core/axe.min.js'), 'utf8');

describe('keyboard and accessibility', { skip }, () => {
  test('the sections are reached by keyboard and the shortcuts list opens with Ctrl+/', async () => {
    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+,');
    // The active tab has focus; the arrow keys walk the tabs and show their panels.
    await page.getByTestId('settings-tab-providers').waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'tab');
    await page.keyboard.press('ArrowDown');
    await page.getByTestId('settings-panel-presets').waitFor();
    await page.keyboard.press('End');
    await page.getByTestId('settings-panel-about').waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'settings-tab-about');
    // Tab moves into the panel, with a visible focus ring, and never onto the chat behind.
    await page.keyboard.press('Tab');
    const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.notEqual(outline, 'none');
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => !!document.activeElement?.closest('[data-testid="frame"]')), false);
    }
    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    await page.keyboard.press('Control+/');
    await page.getByTestId('shortcuts').getByText('Open the settings').waitFor();
    await shot(page, 'settings-shortcuts');
    // A modal list: the focus starts on Close and Tab keeps it inside.
    const inList = () => page.evaluate(() => !!document.activeElement?.closest('[data-testid="shortcuts"]'));
    await page.waitForFunction(() => document.activeElement?.textContent === 'Close');
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await inList(), true);
    }
    await page.keyboard.press('Escape');
    await page.getByTestId('shortcuts').waitFor({ state: 'detached' });
  });

  for (const scheme of ['light', 'dark']) {
    test(`no serious accessibility violation in any section, ${scheme} theme`, async () => {
      // The MCP section as it shows a server (one switched off, that needs no connection).
      if (!(await ipc(program, 'list_mcp_servers')).some((x) => !x.id.startsWith('builtin-'))) {
        const made = await ipc(program, 'create_mcp_server', { name: 'everything', endpoint: null, description: null,
          config: { transport: 'stdio', command: process.execPath, args: [everything, 'stdio'] } });
        if ((await ipc(program, 'toggle_mcp_server', { id: made.id })).is_enabled) await ipc(program, 'toggle_mcp_server', { id: made.id });
      }
      const { page: p, context: c, problems: pr } = await openPage(browser, program.url, { colorScheme: scheme });
      try {
        await p.getByTestId('frame').waitFor();
        await p.keyboard.press('Control+,');
        const found = [];
        for (const s of SECTIONS) {
          await p.getByTestId('settings-tab-' + s).click();
          await p.getByTestId('settings-panel-' + s).waitFor();
          await p.locator(READY[s]).first().waitFor({ timeout: 60000 });
          if (s === 'providers') {
            // The edit form is part of the section as the user meets it.
            await p.getByTestId('provider-edit').first().click();
            await p.getByTestId('provider-form').waitFor();
          }
          await shot(p, `settings-${s}-${scheme}`);
          await p.evaluate(axeSource);
          const v = await p.evaluate(async () => {
            const r = await window.axe.run(document);
            return r.violations.filter((x) => x.impact === 'serious' || x.impact === 'critical')
              .map((x) => x.id + ': ' + x.nodes.map((n) => n.target.join(' ')).join(', '));
          });
          found.push(...v.map((x) => s + ' ' + x));
        }
        assert.deepEqual(found, []);
        // The HTTP server of an earlier test is gone, so its row is refused a connection.
        assert.deepEqual(unexpected(pr), []);
      } finally {
        await c.close();
      }
    });
  }
});
