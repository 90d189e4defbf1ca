// Each chat answers with its own model, through switching chats and a restart of the program,
// and each saved reply names the model that wrote it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ipc, pickModel, pickedModel, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

const replies = (page) => page.locator('[data-testid="message"][data-role="assistant"]');
const picked = pickedModel;

/** The id of the chat the list marks as shown. */
const shownChat = (page) => page.evaluate(() =>
  document.querySelector('[data-testid="conversation"] [aria-current="true"]').closest('[data-testid="conversation"]').dataset.id);

async function openChat(page, id, replyCount) {
  await page.locator(`[data-testid="conversation"][data-id="${id}"] .title`).click();
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === n,
    replyCount, { timeout: 10000 });
}

/** Sends `text` and waits for its saved reply; the model the page named for the turn. */
async function sendAndWait(page, text) {
  const before = await replies(page).count();
  const sent = page.waitForRequest((r) => r.url().includes('/ipc/send_message'));
  await sendText(page, text);
  const args = (await sent).postDataJSON();
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length > n &&
    !document.querySelector('[data-testid="live-reply"]'), before, { timeout: 30000 });
  return args;
}

const authors = (page) => replies(page).getByTestId('reply-author').allInnerTexts();

describe("a chat's own model", { skip }, () => {
  test('two chats on two models keep them through switching and a restart, and their replies name them', async () => {
    const { page } = s;
    const [first] = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
    const second = await ipc(s.program, 'create_model',
      { req: { name: 'Second model', provider_id: first.provider_id, model_id: 'second-model' } });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');

    await page.keyboard.press('Control+n');
    await pickModel(page, first.id);
    assert.equal((await sendAndWait(page, 'Say hello')).modelDbId, first.id);
    const one = await shownChat(page);

    await page.keyboard.press('Control+n');
    await pickModel(page, second.id);
    const at = s.server.requests.length;
    assert.equal((await sendAndWait(page, 'Say hello')).modelDbId, second.id);
    const two = await shownChat(page);
    assert.ok(s.server.requests.slice(at).some((r) => r.text === 'Say hello' && r.body.model === 'second-model'));
    assert.deepEqual(await authors(page), ['Second model']);
    // The reply says when it was written: the time the program stored.
    const [, stored] = await ipc(s.program, 'list_messages_by_conversation', { conversationId: two });
    assert.equal(stored.sender_type, 'model');
    assert.equal(stored.sender_id, second.id);
    assert.equal(await replies(page).getByTestId('reply-head').locator('time').getAttribute('datetime'), stored.created_at);

    // Back in the first chat: its model, not the one picked last, answers.
    await openChat(page, one, 1);
    assert.equal(await picked(page), first.id);
    assert.deepEqual(await authors(page), [first.name]);
    const mark = s.server.requests.length;
    await sendAndWait(page, 'And more');
    assert.ok(s.server.requests.slice(mark).some((r) => r.text === 'And more' && r.body.model === first.model_id));
    assert.deepEqual(await authors(page), [first.name, first.name]);
    await openChat(page, two, 1);
    assert.equal(await picked(page), second.id);

    // After a restart each chat still shows and sends with its own model.
    await page.goto('about:blank');
    await s.program.restart();
    await page.goto(s.program.url);
    await page.waitForSelector('html[data-ready="true"]');
    await openChat(page, two, 1);
    assert.equal(await picked(page), second.id);
    assert.deepEqual(await authors(page), ['Second model']);
    const sent = page.waitForRequest((r) => r.url().includes('/ipc/send_message'));
    await sendText(page, 'Once more');
    assert.equal((await sent).postDataJSON().modelDbId, second.id);
    // The test key store went with the program, so the turn may end without an answer.
    await page.waitForFunction(() => {
      const live = document.querySelector('[data-testid="live-reply"]');
      return !live || live.dataset.status === 'error';
    }, null, { timeout: 30000 });
    await openChat(page, one, 2);
    assert.equal(await picked(page), first.id);
    assert.deepEqual(await authors(page), [first.name, first.name]);

    // The chat's people: the model that answered it; another one added later does not take over,
    // and once the first is removed the one left answers.
    assert.match(await page.getByTestId('participant-names').innerText(), new RegExp(first.name));
    await page.getByTestId('participants').click();
    const list = page.getByTestId('participant-list');
    await list.getByTestId('participant-add').selectOption('model:' + second.id);
    await list.locator('[data-testid="participant"][data-type="model"]').nth(1).waitFor();
    assert.equal(await picked(page), first.id);
    await shot(page, 'chat-participants');
    await list.locator('[data-testid="participant"][data-type="model"]').first().getByTestId('participant-remove').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="participant"][data-type="model"]').length === 1);
    assert.match(await list.innerText(), /Second model/);
    assert.equal(await picked(page), second.id);
    // The replies keep the name of the model that wrote them.
    assert.deepEqual(await authors(page), [first.name, first.name]);

    // A chat whose model was deleted shows none chosen, and its replies still name it.
    await ipc(s.program, 'delete_model', { id: second.id });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.locator(`[data-testid="conversation"][data-id="${two}"] .title`).click();
    await replies(page).first().waitFor();
    assert.equal(await picked(page), '');
    assert.equal((await authors(page))[0], 'Second model');
    assert.deepEqual(s.problems, []);
  });
});
