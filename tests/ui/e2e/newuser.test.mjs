// What a new user meets in a real browser against the real program: a model list that cannot
// be had is told as what failed and what to check, the OpenAI type says which listed models it
// leaves out, a first run that was skipped points to the provider settings and Send waits for a
// model, and the provider form neither complains before anything is typed nor shows the models
// of a fetch twice.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import { axeViolations, eachTestLeavesNoProblems, ipc, launchBrowser, openPage, shot, skip, startModelServer, startProgram } from './index.mjs';


/** A service whose model list is refused, not a list, or empty, by the path's first part. */
async function startOddService() {
  const server = http.createServer((req, res) => {
    if (req.url === '/refuse/v1/models') {
      res.writeHead(401, { 'Content-Type': 'application/json' });
      res.end('{"error":{"message":"Incorrect API key provided"}}');
    } else if (req.url === '/page/v1/models') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>Welcome</title><p>A web page, not an API.</p>');
    } else if (req.url === '/empty/v1/models') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"object":"list","data":[]}');
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

let program, odd, models, listing, browser, page, context, problems;

before(async () => {
  if (skip) return;
  [program, odd, models, listing, browser] = await Promise.all([
    startProgram(), startOddService(), startModelServer({ models: ['alpha', 'beta', 'gamma'] }),
    // A service listing ids of OpenAI's own and others.
    startModelServer({ models: ['scripted-model', 'scripted-other', 'gpt-scripted'] }), launchBrowser(),
  ]);
  ({ page, context, problems } = await openPage(browser, program.url));
  await page.getByTestId('onboarding').waitFor();
});
after(async () => {
  await context?.close();
  await browser?.close();
  await odd?.close();
  await models?.close();
  await listing?.close();
  await program?.stop();
});

// Each test leaves the page with no problem but the status lines of the refusals it caused.
eachTestLeavesNoProblems(() => problems);

// A closed port on this machine: nothing listens on the discard port.
const CLOSED = 'http://127.0.0.1:9/v1';
const failures = () => [
  ['a closed port', CLOSED, 'The address cannot be reached.', /^error sending request for url \(http:\/\/127\.0\.0\.1:9\/v1\/models\)$/],
  ['a refused key', odd.base + '/refuse/v1', 'The service refused the key (HTTP 401).', /^\[HTTP 401\] .*Incorrect API key provided/],
  ['a web page', odd.base + '/page/v1', 'The answer was not a model list.', /^error decoding response body/],
];

describe('a first run', { skip }, () => {
  test('a model list that cannot be had says what failed and what to check, never that none were listed', async () => {
    await page.getByTestId('provider-type').selectOption('custom_openai');
    for (const [what, url, headline, detail] of failures()) {
      await page.getByTestId('base-url').fill(url);
      await page.getByTestId('list-models').click();
      const failure = page.getByTestId('list-failure');
      await failure.waitFor({ timeout: 40000 });
      assert.equal(await page.getByTestId('list-failure-what').innerText(), headline, what);
      assert.match(await page.getByTestId('list-failure-detail').innerText(), detail, what);
      assert.equal(await page.getByText('The service listed no models.').count(), 0, what);
    }
    await shot(page, 'newuser-onboarding-failure');
    // A service that answers with an empty list did list no models, and says so alone.
    await page.getByTestId('base-url').fill(odd.base + '/empty/v1');
    await page.getByTestId('list-models').click();
    await page.getByTestId('listed-none').waitFor({ timeout: 40000 });
    assert.equal(await page.getByTestId('list-failure').count(), 0);
  });

  test('the OpenAI type says that it lists only the models whose ids begin with gpt-', async () => {
    await page.getByTestId('onboarding').waitFor();
    await page.getByTestId('provider-type').selectOption('openai');
    await page.getByTestId('base-url').fill(listing.baseUrl);
    await page.getByTestId('api-key').fill('sk-test-key-0123456789');
    await page.getByTestId('list-models').click();
    const list = page.getByTestId('model-list');
    await list.getByText('gpt-scripted').waitFor();
    assert.equal(await list.getByText('scripted-other').count(), 0, 'the other ids are left out');
    const note = list.getByTestId('listed-filter');
    assert.match(await note.innerText(), /only.*gpt-/i);
    assert.deepEqual(await axeViolations(page, null), []);
    // Another type lists every model and says nothing of the kind.
    await page.getByTestId('provider-type').selectOption('custom_openai');
    await page.getByTestId('list-models').click();
    await list.getByText('scripted-other').waitFor();
    assert.equal(await note.count(), 0);
  });

  test('skipped, it leads from the chat and the composer to the provider settings, by keyboard', async () => {
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.getByTestId('frame').waitFor();
    const inChat = page.getByTestId('no-model').getByTestId('chat-add-model');
    await inChat.waitFor();
    await page.getByTestId('no-model-hint').getByTestId('composer-add-model').waitFor();
    // The composer offers no empty model picker beside its call to action.
    assert.equal(await page.getByTestId('model-picker').count(), 0);
    await shot(page, 'newuser-no-model');

    // Reached with Tab from the page's start, and followed with Enter.
    await page.locator('body').focus();
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => document.activeElement?.dataset.testid === 'chat-add-model');
    }
    assert.ok(reached, 'the call to action is not reached by Tab');
    await page.keyboard.press('Enter');
    await page.getByTestId('settings-panel-providers').waitFor();
    const form = page.getByTestId('provider-form');
    await form.waitFor();
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'pf-type');
    await page.getByTestId('settings-close').click();

    // The composer's own call to action goes to the same place.
    await page.getByTestId('composer-add-model').click();
    await page.getByTestId('provider-form').waitFor();
    await page.getByTestId('settings-close').click();
  });

  test('with no model, Send is off and says why, and Enter sends nothing', async () => {
    if (await page.getByTestId('onboarding').count()) {
      await page.getByRole('button', { name: 'Skip for now' }).click();
      await page.getByTestId('frame').waitFor();
    }
    const composer = page.getByTestId('composer');
    await composer.fill('hello');
    const send = page.getByTestId('send');
    assert.equal(await send.isDisabled(), true, 'Send is off without a model');
    const why = await send.evaluate((b) => [b.title, ...(b.getAttribute('aria-describedby') ?? '').split(' ')
      .map((id) => document.getElementById(id)?.textContent ?? '')].join(' '));
    assert.match(why, /model/i, 'the button says what it waits for');
    await composer.press('Enter');
    await composer.pressSequentially(' again');
    await page.waitForFunction(() => document.querySelector('[data-testid="composer"]').value === 'hello again');
    assert.equal(await page.getByTestId('send-error').count(), 0);
    assert.deepEqual(await ipc(program, 'list_conversations'), [], 'nothing was sent');
    assert.deepEqual(await axeViolations(page, null), []);
  });

  for (const scheme of ['light', 'dark']) {
    test(`no serious accessibility violation on the chat without a model, ${scheme} theme`, async () => {
      const { page: p, context: c } = await openPage(browser, program.url, { colorScheme: scheme });
      try {
        await p.getByTestId('no-model').waitFor();
        assert.deepEqual(await axeViolations(p, null), []);
      } finally {
        await c.close();
      }
    });
  }
});

async function openAddForm() {
  if (await page.getByTestId('onboarding').count()) {
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.getByTestId('frame').waitFor();
  }
  if (!(await page.getByTestId('settings').count())) await page.keyboard.press('Control+,');
  await page.getByTestId('settings-tab-providers').click();
  await page.getByTestId('provider-add').click();
  return page.getByTestId('provider-form');
}

describe('the provider form', { skip }, () => {
  test('a missing base URL is told once the field is left empty or saving is tried, not before', async () => {
    const form = await openAddForm();
    await form.getByTestId('pf-type').selectOption('custom_openai');
    const url = form.getByTestId('pf-base-url');
    assert.equal(await form.getByTestId('pf-url-error').count(), 0);
    assert.equal(await url.getAttribute('aria-invalid'), 'false');
    // Leaving the field empty tells it.
    await url.focus();
    await form.getByTestId('pf-name').focus();
    assert.equal(await form.getByTestId('pf-url-error').innerText(), 'This service needs a base URL.');
    assert.equal(await url.getAttribute('aria-invalid'), 'true');
    await form.getByRole('button', { name: 'Cancel' }).click();

    // So does trying to save, which saves nothing and puts the keyboard on the field.
    const again = await openAddForm();
    await again.getByTestId('pf-type').selectOption('custom_anthropic');
    assert.equal(await again.getByTestId('pf-url-error').count(), 0);
    const before = (await ipc(program, 'list_providers')).length;
    await again.getByTestId('pf-save').click();
    assert.equal(await again.getByTestId('pf-url-error').innerText(), 'This service needs a base URL.');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'pf-base-url');
    assert.equal((await ipc(program, 'list_providers')).length, before);
    await again.getByRole('button', { name: 'Cancel' }).click();
  });

  test('a failed list in the form says what failed; an empty one says only that', async () => {
    const form = await openAddForm();
    await form.getByTestId('pf-type').selectOption('custom_openai');
    for (const [what, url, headline, detail] of failures()) {
      await form.getByTestId('pf-base-url').fill(url);
      await form.getByTestId('pf-fetch').click();
      await form.getByTestId('list-failure').waitFor({ timeout: 40000 });
      assert.equal(await form.getByTestId('list-failure-what').innerText(), headline, what);
      assert.match(await form.getByTestId('list-failure-detail').innerText(), detail, what);
      assert.equal(await form.getByText('The service listed no models.').count(), 0, what);
    }
    await form.getByTestId('pf-base-url').fill(odd.base + '/empty/v1');
    await form.getByTestId('pf-fetch').click();
    await form.getByTestId('pf-fetched-none').waitFor({ timeout: 40000 });
    assert.equal(await form.getByTestId('list-failure').count(), 0);
    // A failure after a good list takes the list away: what shows is what the service said last.
    await form.getByTestId('pf-base-url').fill(CLOSED);
    await form.getByTestId('pf-fetch').click();
    await form.getByTestId('list-failure').waitFor({ timeout: 40000 });
    assert.equal(await form.getByTestId('pf-fetched-none').count(), 0);
    await shot(page, 'newuser-form-failure');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await axeViolations(page, null), [], scheme);
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await form.getByRole('button', { name: 'Cancel' }).click();
  });

  test('fetching the list in an edit merges it into the one list, added models marked, none twice', async () => {
    const form = await openAddForm();
    await form.getByTestId('pf-type').selectOption('custom_openai');
    await form.getByTestId('pf-name').fill('Three models');
    await form.getByTestId('pf-base-url').fill(models.baseUrl);
    await form.getByTestId('pf-manual').fill('alpha');
    await form.getByTestId('pf-manual-add').click();
    await form.getByTestId('pf-manual').fill('delta');
    await form.getByTestId('pf-manual-add').click();
    await form.getByTestId('pf-save').click();
    await form.waitFor({ state: 'detached' });
    const saved = (await ipc(program, 'list_providers')).find((p) => p.name === 'Three models');

    await page.locator(`[data-testid="provider-row"][data-provider-id="${saved.id}"]`).getByTestId('provider-edit').click();
    const edit = page.getByTestId('provider-form');
    const list = edit.getByTestId('pf-models');
    const ids = () => list.locator(':scope > li[data-model-id]').evaluateAll((els) =>
      els.map((e) => [e.dataset.modelId, e.dataset.testid, !!e.querySelector('[data-testid="pf-model-added"]')]));
    for (let round = 0; round < 2; round++) {
      await edit.getByTestId('pf-fetch').click();
      await list.locator('[data-testid="pf-offered"][data-model-id="gamma"]').waitFor({ timeout: 40000 });
      // The added models stay as they were, the one the service also lists marked; the rest is offered once.
      assert.deepEqual(await ids(), [
        ['alpha', 'pf-model', true], ['delta', 'pf-model', false], ['beta', 'pf-offered', false], ['gamma', 'pf-offered', false],
      ]);
    }
    assert.equal(await edit.getByRole('list').count(), 1);
    await list.getByTestId('pf-offered-add').first().click();
    await page.waitForFunction(() => document.activeElement?.closest('[data-model-id]')?.dataset.modelId === 'beta');
    assert.deepEqual(await ids(), [
      ['alpha', 'pf-model', true], ['delta', 'pf-model', false], ['beta', 'pf-model', true], ['gamma', 'pf-offered', false],
    ]);
    await shot(page, 'newuser-form-merged');
    await edit.getByTestId('pf-save').click();
    await edit.waitFor({ state: 'detached' });
    const rows = (await ipc(program, 'list_all_models')).filter((m) => m.provider_id === saved.id && !m.is_deleted);
    assert.deepEqual(rows.map((m) => m.model_id).sort(), ['alpha', 'beta', 'delta']);
    await page.getByTestId('settings-close').click();
  });
});
