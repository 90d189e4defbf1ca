// A new user's first chats in a real browser against the real program: the first message goes to
// the service set up in the first run even when a local Ollama's models were seeded before it,
// a draft stays with the chat it was typed in, and an assistant's picture that claims more pixels
// than a page can draw shows its letters.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { png } from './fixtures.mjs';
import {
  ipc, launchBrowser, onboard, openPage, pickedModel, poll, q, sendText, settledReplies, skip, sql, startModelServer, startProgram,
} from './index.mjs';

/** A local Ollama that lists one model and keeps every request it gets. */
async function startFakeOllama() {
  const requests = [];
  const server = http.createServer((req, res) => {
    req.resume();
    requests.push(`${req.method} ${req.url}`);
    if (req.method === 'GET' && req.url === '/api/tags') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ models: [{ name: 'llama3:8b', size: 4_700_000_000 }] }));
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}

let program, ollama, models, browser, page, context, problems;

before(async () => {
  if (skip) return;
  [program, ollama, models, browser] = await Promise.all([startProgram(), startFakeOllama(), startModelServer(), launchBrowser()]);
  // The first start made the Ollama provider at its usual address, where nothing answered. Started
  // again with it pointing at the fake one, the start's probe finds a model there and seeds it.
  await program.restart(async () => {
    sql(program.database, `UPDATE providers SET base_url = ${q(ollama.base)} WHERE provider_type = 'ollama';`);
  });
});
after(async () => {
  await context?.close();
  await browser?.close();
  await ollama?.close();
  await models?.close();
  await program?.stop();
});

/** Waits until one of the two services got the chat turn for `text`: which one. */
const whoGot = (text) => poll(() => {
  if (models.requests.some((r) => r.text === text && r.body.stream)) return 'the onboarded service';
  if (ollama.requests.some((r) => r !== 'GET /api/tags')) return 'Ollama: ' + ollama.requests.join(', ');
  return null;
}, { ms: 30000, what: `the turn "${text}" reached no service` });

const showChat = async (id) => {
  await page.locator(`[data-testid="conversation"][data-id="${id}"] .title`).click();
  await page.waitForFunction((c) => document.querySelector('[data-testid="conversation"].active')?.dataset.id === c, id);
};

describe('a first run beside a local Ollama', { skip }, () => {
  test('the first message, and a new chat after it, go to the service set up in the first run', async () => {
    const seeded = (await ipc(program, 'list_all_models')).filter((m) => !m.is_deleted);
    assert.deepEqual(seeded.map((m) => m.name), ['Llama3 8B'], 'the start seeded the local model');
    ({ page, context, problems } = await openPage(browser, program.url));
    await page.getByTestId('onboarding').waitFor();
    await onboard(page, models.baseUrl);
    const onboarded = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');
    await sendText(page, 'Hello from a new user');
    assert.equal(await whoGot('Hello from a new user'), 'the onboarded service');
    assert.equal(await pickedModel(page), onboarded.id);
    await settledReplies(page, 1);
    // Nothing of the chat (its title neither) went to the local service; the start's probe did.
    assert.deepEqual(ollama.requests.filter((r) => r !== 'GET /api/tags'), []);

    // New chats start with it too, after a reload as well, until the user picks another.
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('new-chat').click();
    assert.equal(await pickedModel(page), onboarded.id);
    assert.deepEqual(problems, []);
  });
});

describe('a draft', { skip }, () => {
  test('stays with the chat it was typed in', async () => {
    const [a, b] = await Promise.all(['Draft chat A', 'Draft chat B'].map((title) =>
      ipc(program, 'create_conversation', { req: { title } })));
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    const composer = page.getByTestId('composer');
    await showChat(a.id);
    await composer.fill('half a thought for A');
    await showChat(b.id);
    assert.equal(await composer.inputValue(), '');
    await composer.fill('for B');
    await showChat(a.id);
    assert.equal(await composer.inputValue(), 'half a thought for A');
    // The chat not made yet has its own, and a send empties only the chat it was sent from.
    await page.getByTestId('new-chat').click();
    assert.equal(await composer.inputValue(), '');
    await showChat(b.id);
    assert.equal(await composer.inputValue(), 'for B');
    await composer.press('Enter');
    await settledReplies(page, 1);
    assert.equal(await composer.inputValue(), '');
    await showChat(a.id);
    assert.equal(await composer.inputValue(), 'half a thought for A');
  });
});

describe('an assistant picture of too many pixels', { skip }, () => {
  test('shows the letters in the assistants settings, and an https picture is never fetched', async () => {
    // Twelve kilobytes that claim 10,000 by 10,000 pixels: 400 MB once drawn.
    const huge = png(10000, 10000, [0, 0, 0], { bilevel: true });
    const hugeData = 'data:image/png;base64,' + huge.toString('base64');
    const fetched = {};
    await page.route('https://pictures.test/**', (route) => {
      const name = new URL(route.request().url()).pathname;
      fetched[name] = (fetched[name] ?? 0) + 1;
      route.fulfill({ status: 200, contentType: 'image/png', body: name === '/huge.png' ? huge : png(64, 64, [20, 120, 200]) });
    });
    const model = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');
    const make = (name, url) => ipc(program, 'create_assistant', {
      req: { name, system_prompt: 'You help.', model_id: model.id, avatar_type: 'image', avatar_image_url: url } });
    await make('Huge data', hugeData);
    await make('Huge remote', 'https://pictures.test/huge.png');
    // The page cannot read an https picture's bytes, so it cannot know what the file holds: a
    // small one shows its letters as a huge one does. One kept picture twice is drawn twice.
    await make('Small remote', 'https://pictures.test/small.png');
    const smallData = 'data:image/png;base64,' + png(64, 64, [20, 120, 200]).toString('base64');
    await make('Small kept', smallData);
    await make('Small kept again', smallData);
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');

    const row = (name) => page.locator(`[data-testid="assistant-row"][data-name="${name}"]`);
    for (const round of [1, 2]) {
      await page.keyboard.press('Control+,');
      await page.getByTestId('settings-tab-assistants').click();
      await page.getByTestId('settings-panel-assistants').waitFor();
      await row('Small kept again').getByTestId('avatar-picture').waitFor();
      await row('Small kept').getByTestId('avatar-picture').waitFor();
      for (const name of ['Huge data', 'Huge remote', 'Small remote']) {
        // Letters once its size is known (an https picture's never is).
        await row(name).locator('.avatar:not([data-checking])').waitFor();
        assert.equal(await row(name).getByTestId('avatar-picture').count(), 0, name);
        assert.equal(await row(name).locator('.avatar').innerText(), { 'Huge data': 'HD', 'Huge remote': 'HR', 'Small remote': 'SR' }[name]);
      }
      if (round === 1) {
        // Its edit form shows the letters too.
        await row('Huge data').getByTestId('assistant-edit').click();
        await page.getByTestId('assistant-form').locator('.avatar').waitFor();
        assert.equal(await page.getByTestId('assistant-form').getByTestId('avatar-picture').count(), 0);
      }
      await page.keyboard.press('Escape');
      await page.getByTestId('settings').waitFor({ state: 'detached' });
    }
    assert.equal(await page.locator('img[src="https://pictures.test/huge.png"]').count(), 0);
    assert.deepEqual(fetched, {});
    assert.deepEqual(problems, []);
  });
});
