// The People button of the chat's header, in a real browser against the real program: a model
// shows there the face its replies show (its logo, or the same letters, two models' apart), and a
// chat left with no one in it says on the button what to do, with the list opening beneath it.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { ipc, pickModel, sendText, settledReplies, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page, model;

before(async () => {
  if (skip) return;
  await s.ready;
  page = s.page;
  // A model of a family with a logo, served by the scripted model like the first one.
  const [first] = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
  model = await ipc(s.program, 'create_model',
    { req: { name: 'Deep Thinker', provider_id: first.provider_id, model_id: 'deepseek-chat' } });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
});

const button = () => page.getByTestId('participants');
const list = () => page.getByTestId('participant-list');
const letters = (loc) => loc.evaluateAll((els) => els.map((e) => e.textContent.trim()));
const logos = (loc) => loc.locator('[data-testid="logo"]').evaluateAll((els) => els.map((e) => e.dataset.logo));

describe('the People button', { skip }, () => {
  test('a model shows its logo on its reply, on the People button and in the list of people', async () => {
    await page.getByTestId('new-chat').click();
    await pickModel(page, model.id);
    await sendText(page, 'Who answers here?');
    await settledReplies(page, 1);
    const reply = page.locator('[data-testid="message"][data-role="assistant"]').last().getByTestId('reply-head');
    assert.deepEqual(await logos(reply), ['deepseek']);
    await button().locator('[data-testid="logo"]').waitFor({ timeout: 10000 });
    assert.deepEqual(await logos(button()), ['deepseek'], 'the button shows the face the reply shows');
    assert.equal(await button().locator('[data-testid="logo-badge"], .avatar').count(), 0);
    await button().click();
    const row = list().locator('[data-testid="participant"][data-type="model"]');
    assert.deepEqual(await logos(row), ['deepseek'], 'the list shows it too');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await shot(page, `people-logo-${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await page.keyboard.press('Escape');
    await list().waitFor({ state: 'detached' });
    assert.deepEqual(s.problems, []);
  });

  test('with the last model removed the button offers to add one, and its list opens beneath it', async () => {
    await button().click();
    await list().locator('[data-testid="participant"][data-type="model"]').getByTestId('participant-remove').click();
    await list().getByTestId('participant-undo').waitFor();
    await page.keyboard.press('Escape');
    await list().waitFor({ state: 'detached' });

    await button().getByText('Add a model').waitFor({ timeout: 10000 });
    const at = await button().boundingBox();
    assert.ok(at.width >= 60, `the button is ${at.width} px wide`);
    await button().click();
    await list().waitFor();
    const panel = await list().boundingBox();
    assert.ok(panel.y >= at.y + at.height - 1 && panel.y <= at.y + at.height + 12,
      `the list's top ${panel.y} lies just beneath the button's bottom ${at.y + at.height}`);
    assert.ok(panel.x >= at.x - 9 && panel.x <= at.x + at.width, `the list starts at ${panel.x}, the button at ${at.x}`);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await shot(page, `people-empty-${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });

    // What the button offers is there: the model goes back in from the list.
    await list().getByTestId('participant-add').selectOption('model:' + model.id);
    await button().locator('[data-testid="logo"][data-logo="deepseek"]').waitFor();
    assert.equal(await button().getByText('Add a model').count(), 0);
    await page.keyboard.press('Escape');
    await list().waitFor({ state: 'detached' });
    assert.deepEqual(s.problems, []);
  });

  test('a model reads with the same letters in the header and on its reply, and two models differ', async () => {
    const models = {};
    const provider = await ipc(s.program, 'create_provider', { req: { name: 'Scripted', provider_type: 'custom_openai',
      api_key: 'sk-test-key-0123456789', base_url: s.server.baseUrl, api_style: 'chat_completions' } });
    for (const [id, name] of [['scripted-model', 'Scripted Model'], ['scripted-other', 'Scripted Other']])
      models[id] = await ipc(s.program, 'create_model', { req: { name, provider_id: provider.id, model_id: id } });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('new-chat').click();
    await pickModel(page, models['scripted-model'].id);
    await page.getByTestId('composer').fill('Hello there');
    await page.getByTestId('composer').press('Enter');
    await settledReplies(page, 1);
    // A face is a logo, a logo's stand-in letters, or an avatar.
    const FACE = '[data-testid="logo"], [data-testid="logo-badge"], .avatar';
    const header = page.getByTestId('participants').locator(FACE);
    await page.waitForFunction((f) => document.querySelector('[data-testid="participants"]').querySelectorAll(f).length === 1, FACE);
    const reply = await letters(page.getByTestId('reply-head').locator(FACE));
    assert.deepEqual(await letters(header), reply, 'the header and the reply agree');
    assert.deepEqual(reply, ['SM']);

    await page.getByTestId('participants').click();
    await page.getByTestId('participant-list').getByTestId('participant-add').selectOption('model:' + models['scripted-other'].id);
    await page.waitForFunction((f) => document.querySelector('[data-testid="participants"]').querySelectorAll(f).length === 2, FACE);
    assert.deepEqual(await letters(header), ['SM', 'SO'], 'two models read apart');
    await page.getByTestId('participants').click();
    await page.getByTestId('participant-list').waitFor({ state: 'detached' });
  });
});
