// What a send costs the page in bridge commands, and a chat's settings held once for all its views:
// no command of a send is asked twice, and the settings are read once per chat shown.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ipc, sendText, settledReplies } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

/**
 * The page's bridge commands as they go out, by name with their arguments. The page's own log
 * lines, appended to its log file, are left out: they are not what a send asks of the back end.
 */
function recorder(page) {
  const sent = [];
  let open = 0;
  let count = 0;
  let waiting = [];
  const isCommand = (r) => new URL(r.url()).pathname.startsWith('/ipc/');
  page.on('request', (r) => {
    if (!isCommand(r)) return;
    open++;
    count++;
    const name = decodeURIComponent(new URL(r.url()).pathname.slice('/ipc/'.length));
    const args = JSON.parse(r.postData() || '{}');
    if (name === 'plugin:fs|write_text_file' && args.options?.append) return;
    sent.push({ name, args });
  });
  const done = (r) => {
    if (!isCommand(r)) return;
    open--;
    for (const w of waiting.splice(0)) w();
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return {
    sent,
    /** Waits until no command is on its way, and none went out once the page handled the last answers. */
    async quiet() {
      for (;;) {
        while (open > 0) await new Promise((r) => waiting.push(r));
        const seen = count;
        // A task of the page's own after the answers: what they lead to has gone out by then.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
        if (open === 0 && count === seen) return;
      }
    },
    names: () => sent.map((c) => c.name),
  };
}

const repeated = (names) => [...new Set(names.filter((n, i) => names.indexOf(n) !== i))];

describe('a send in an open chat', { skip }, () => {
  test('asks the back end for nothing twice, and shows the saved reply', async () => {
    const { page, problems } = s;
    const calls = recorder(page);
    await sendText(page, 'The first question');
    await settledReplies(page, 1);
    await calls.quiet();

    calls.sent.length = 0;
    const from = s.server.requests.length;
    await sendText(page, 'The second question');
    await settledReplies(page, 2);
    await calls.quiet();
    const names = calls.names();
    assert.ok(names.includes('send_message'), names.join(', '));
    assert.deepEqual(repeated(names), [], names.join(', '));
    // The closing event carried the saved reply: the branch is not read again for it.
    assert.ok(!names.includes('list_messages_by_conversation'), names.join(', '));
    // The reply shown is the one saved, under its question.
    const reply = s.server.requests.slice(from).find((r) => r.text === 'The second question');
    assert.ok(reply, 'the message reached the model');
    const id = await page.evaluate(() => document.querySelector('[data-testid="conversation"] [aria-current="true"]')
      ?.closest('[data-testid="conversation"]')?.dataset.id);
    const stored = await ipc(s.program, 'list_messages_by_conversation', { conversationId: id });
    const texts = await page.locator('[data-testid="message"]').allInnerTexts();
    assert.equal(stored.length, 4);
    assert.match(texts.at(-2), /The second question/);
    assert.ok(texts.at(-1).includes(stored.at(-1).content.trim()), texts.at(-1));
    // Its steps and files are read all the same.
    assert.ok(calls.sent.some((c) => c.name === 'get_message_resources_batch' && c.args.messageIds.includes(stored.at(-1).id)));
    assert.deepEqual(problems, []);
  });
});

describe("a chat's settings", { skip }, () => {
  test('are read once per chat shown, and a change in one view of them shows in the other', async () => {
    const { page, problems } = s;
    const calls = recorder(page);
    const reads = (id) => calls.sent.filter((c) => c.name === 'get_conversation_settings' && c.args.conversationId === id).length;
    const other = await ipc(s.program, 'create_conversation', { req: { title: 'The other chat' } });
    await ipc(s.program, 'update_conversation_settings', { conversationId: other.id, req: { permission_mode: 'yolo' } });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation').filter({ hasText: 'The other chat' }).locator('.title').click();
    await page.getByTestId('chat-title').getByText('The other chat').waitFor();

    // Both views of the chat's settings open at once: the tools panel under the form.
    await page.getByTestId('open-tools').click();
    const tools = page.getByTestId('chat-tools');
    const toolsMode = tools.getByTestId('chat-permission-mode');
    await toolsMode.waitFor();
    await page.getByTestId('open-settings').click();
    const form = page.getByTestId('chat-settings');
    const formMode = form.getByLabel('Permission mode');
    await formMode.waitFor();
    assert.equal(await formMode.inputValue(), 'yolo');
    await toolsMode.selectOption('ask');
    await page.waitForFunction(() => document.querySelector('[data-testid="chat-settings"] select[aria-label="Permission mode"]')?.value === 'ask');
    // The form's own change is what the panel shows once it is saved.
    await formMode.selectOption('yolo');
    await form.getByTestId('save-settings').click();
    await form.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelector('[data-testid="chat-permission-mode"]')?.value === 'yolo');
    await page.getByTestId('open-tools').click();
    await tools.waitFor({ state: 'detached' });

    await sendText(page, 'A question in the other chat');
    await settledReplies(page, 1);
    await calls.quiet();
    assert.equal(reads(other.id), 1, calls.names().join(', '));
    assert.equal((await ipc(s.program, 'get_conversation_settings', { conversationId: other.id })).permission_mode, 'yolo');

    // Another chat shown: its own settings, read once for its views and its send.
    const first = page.getByTestId('conversation').filter({ hasNotText: 'The other chat' }).first();
    const firstId = await first.getAttribute('data-id');
    await first.locator('.title').click();
    await page.waitForFunction((id) => document.querySelector(`[data-testid="conversation"][data-id="${id}"] [aria-current="true"]`), firstId);
    const held = await ipc(s.program, 'get_conversation_settings', { conversationId: firstId });
    await page.getByTestId('open-settings').click();
    assert.equal(await form.getByLabel('Permission mode').inputValue(), held.permission_mode);
    await form.getByRole('button', { name: 'Cancel' }).click();
    await page.getByTestId('open-tools').click();
    await toolsMode.waitFor();
    await page.getByTestId('open-tools').click();
    await sendText(page, 'Back in the first chat');
    await settledReplies(page, 3);
    await calls.quiet();
    assert.equal(reads(firstId), 1, calls.names().join(', '));
    assert.equal(reads(other.id), 1);
    assert.deepEqual(problems, []);
  });
});

describe('a send whose answer comes after its turn ended', { skip }, () => {
  test('asks for nothing twice when the turn ends before the send has answered', async () => {
    const { page, problems } = s;
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'The racing chat' } });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.locator(`[data-testid="conversation"][data-id="${c.id}"] .title`).click();
    await page.getByTestId('chat-title').getByText('The racing chat').waitFor();
    const calls = recorder(page);
    await calls.quiet();
    calls.sent.length = 0;
    // A short answer on a busy machine: the send's own answer comes after the turn's closing event.
    await page.route('**/ipc/send_message', async (route) => {
      const answer = await route.fetch();
      await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="live-reply"]')]
        .every((el) => el.dataset.status !== 'streaming'));
      await route.fulfill({ response: answer });
    });
    try {
      await sendText(page, 'The third question');
      await settledReplies(page, 1);
      await calls.quiet();
    } finally {
      await page.unroute('**/ipc/send_message');
    }
    const names = calls.names();
    assert.ok(names.includes('send_message'), names.join(', '));
    assert.deepEqual(repeated(names), [], names.join(', '));
    const texts = await page.locator('[data-testid="message"]').allInnerTexts();
    assert.match(texts.at(-2), /The third question/);
    assert.deepEqual(problems, []);
  });
});

describe('the first send of a new chat', { skip }, () => {
  test('asks the back end for nothing twice: the chat it has just made is not read back', async () => {
    const { page, problems } = s;
    await page.keyboard.press('Control+n');
    await page.getByTestId('chat-title').getByText('New chat').waitFor();
    const calls = recorder(page);
    await calls.quiet();
    calls.sent.length = 0;
    const before = await page.locator('[data-testid="conversation"]').count();
    await sendText(page, 'A question that makes its chat');
    await settledReplies(page, 1);
    await calls.quiet();
    const names = calls.names();
    assert.equal(names.filter((n) => n === 'create_conversation').length, 1, names.join(', '));
    assert.deepEqual(repeated(names), [], names.join(', '));
    // The empty chat is shown as made, not read: its first message list comes with its reply.
    assert.ok(!names.includes('list_messages_by_conversation'), names.join(', '));
    assert.equal(await page.locator('[data-testid="conversation"]').count(), before + 1);
    const texts = await page.locator('[data-testid="message"]').allInnerTexts();
    assert.equal(texts.length, 2);
    assert.match(texts[0], /A question that makes its chat/);
    assert.deepEqual(problems, []);
  });
});
