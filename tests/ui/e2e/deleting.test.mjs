// What deleting says and leaves, in a real browser against the real program: the question before
// a prompt, a preset or an assistant is deleted says how many chats use it, an assistant's row
// leads to its chats, and the chats of a deleted assistant keep their messages and its replies
// and answer again once a model is chosen in them, which they say; a new assistant starts on the
// model in use.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { axeViolations, closeSettings, ipc, openSettings, pageSettled, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const shared = session({ onboarded: true });
let program, page;
before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program, page } = shared);
});

async function reload() {
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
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
    await openSettings(page, 'prompts');
    await question(() => page.locator('[data-testid="prompt-row"][data-name="Tide tables"]').getByTestId('prompt-delete').click(),
      'Delete this prompt?', /Used in 1 chat\./);
    await openSettings(page, 'presets');
    // A preset chats use is asked about, where a preset nothing uses went at once.
    await question(() => page.locator('[data-testid="preset-row"][data-preset-name="Calm sea"]').getByTestId('preset-delete').click(),
      'Delete this preset?', /Used in 1 chat\./);
    assert.ok(await ipc(program, 'get_model_parameter_preset', { id: preset.id }));
    await openSettings(page, 'assistants');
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

describe('a new assistant', { skip }, () => {
  test('starts on the model the chats use now, not the first of the list', async () => {
    const model = await scriptedModel();
    // A model picked in the composer that is not the first of the list.
    const spare = await ipc(program, 'create_model', { req: { name: 'Spare deck model', provider_id: model.provider_id, model_id: 'spare-deck' } });
    await reload();
    await page.getByRole('button', { name: 'New chat' }).click();
    await page.getByTestId('model-picker').click();
    const options = page.locator('[role="listbox"] [role="option"]');
    assert.notEqual(await options.first().getAttribute('data-value'), spare.id);
    await page.locator(`[role="listbox"] [role="option"][data-value="${spare.id}"]`).click();
    await openSettings(page, 'assistants');
    await page.getByTestId('assistant-add').click();
    assert.equal(await page.getByTestId('assistant-model').inputValue(), spare.id);
    await closeSettings(page);
    // New chats start on the scripted model again.
    await page.getByTestId('model-picker').click();
    await page.locator(`[role="listbox"] [role="option"][data-value="${model.id}"]`).click();
    await ipc(program, 'delete_model', { id: spare.id });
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
    await openSettings(page, 'assistants');
    await page.locator(`[data-testid="assistant-row"][data-name="${name}"]`).getByTestId('assistant-delete').click();
    const ask = page.getByRole('dialog', { name: 'Delete this assistant?' });
    await ask.waitFor();
    assert.match(await ask.innerText(), /Used in 1 chat\. Chats that use it keep their messages and its replies/);
    await ask.getByRole('button', { name: /^Delete/ }).click();
    await page.locator(`[data-testid="assistant-row"][data-name="${name}"]`).waitFor({ state: 'detached' });
    await closeSettings(page);

    await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
    const saved = page.locator('[data-testid="message"][data-role="assistant"]').filter({ hasText: 'Aye, the deck is clean.' });
    await saved.waitFor({ timeout: 10000 });
    assert.equal(await saved.getByTestId('reply-author').innerText(), name);
    // The header no longer names it, the people list shows it last and as deleted, and the chat
    // says that nothing answers it until something is chosen; the pickers show the same.
    await page.getByTestId('participant-names').waitFor();
    assert.doesNotMatch(await page.getByTestId('participant-names').innerText(), new RegExp(name));
    await page.getByTestId('participants').click();
    const listed = page.getByTestId('participant');
    await page.getByTestId('participant-orphaned').waitFor();
    assert.match(await listed.last().innerText(), new RegExp(`${name}\\s*deleted assistant`));
    assert.equal(await listed.last().getAttribute('data-gone'), 'true');
    await page.keyboard.press('Escape');
    assert.equal(await page.getByTestId('model-picker').getAttribute('data-value'), '');
    // Beside the message box the chat says why nothing can be sent and what to do, as Send does
    // and to a reader of the box; Enter sends nothing and leaves the text.
    const composer = page.getByTestId('composer');
    const send = page.getByTestId('send');
    const why = page.getByTestId('send-why');
    const said = /^This chat’s assistant was deleted: choose another assistant or a model to send\.$/;
    await composer.fill('Anyone there?');
    await composer.press('Enter');
    await pageSettled(page);
    assert.equal(await why.isVisible(), true);
    assert.match(await why.innerText(), said);
    const describedBy = (el) => el.evaluate((e) => (e.getAttribute('aria-describedby') ?? '').split(' ')
      .map((id) => document.getElementById(id)?.textContent.trim() ?? '').join(' '));
    assert.match(await describedBy(composer), said);
    assert.match(await describedBy(send), said);
    assert.match(await send.getAttribute('title'), said);
    assert.equal(await send.isDisabled(), true);
    assert.equal(await composer.inputValue(), 'Anyone there?');
    if (!shownBefore) await shot(page, 'composer-assistant-deleted');
    assert.equal((await ipc(program, 'list_messages_by_conversation', { conversationId: c.id, limit: 10 })).length, 2, 'nothing was sent');
    assert.deepEqual(await axeViolations(page, null), []);
    await page.getByTestId('model-picker').click();
    await page.locator(`[role="listbox"] [role="option"][data-value="${model.id}"]`).click();
    await why.waitFor({ state: 'detached' });
    await sendText(page, 'Anyone on deck?');
    await page.locator('[data-testid="message"][data-role="assistant"]').filter({ hasText: /Hello from the scripted model/ })
      .waitFor({ timeout: 30000 });
  });
  }
});
