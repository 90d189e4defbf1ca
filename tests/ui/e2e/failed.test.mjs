// What a reply keeps when its turn goes wrong: a turn that fails before any output leaves its
// question with the error and a Retry, a turn that fails after output keeps the partial reply
// with the error as its notice, and a model that cannot see images leaves its warning on the
// reply. Each is still shown after the page is loaded again.
import assert from 'node:assert/strict';
import http from 'node:http';
import { before, describe, test } from 'node:test';
import { axeViolations, ipc, sendText, settledReplies, shot } from './index.mjs';
import { session, skip } from './session.mjs';

// A model catalogue in which the scripted model reads text only.
const CATALOGUE = { openai: { models: { 'scripted-model': { modalities: { input: ['text'], output: ['text'] } } } } };
let catalogue;
const s = session({
  onboarded: true,
  programOptions: async () => {
    catalogue = http.createServer((_req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(CATALOGUE));
    });
    await new Promise((r) => catalogue.listen(0, '127.0.0.1', r));
    return { env: { QUILLMERE_CAPABILITIES_URL: `http://127.0.0.1:${catalogue.address().port}/api.json` } };
  },
});

// A 1×1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

const question = () => s.page.locator('[data-testid="message"][data-role="user"]').last();
const reply = () => s.page.locator('[data-testid="message"][data-role="assistant"]').last();

/** The page loaded again, showing the chat named `title`. */
async function reopen(title) {
  await s.page.reload();
  await s.page.waitForSelector('html[data-ready="true"]');
  await s.page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await s.page.getByTestId('chat-title').getByText(title).waitFor();
}

let chats = 0;
async function openChat() {
  const title = `Failing chat ${++chats}`;
  await ipc(s.program, 'create_conversation', { req: { title } });
  await reopen(title);
  return title;
}

describe('a reply that went wrong', { skip }, () => {
  before(async () => {
    await s.ready;
    await ipc(s.program, 'refresh_capabilities_cache');
    catalogue.close();
  });

  test('a turn that fails before any output keeps its error under the question, and Retry answers it', async () => {
    const title = await openChat();
    s.server.fail(/Will this fail/, 'The scripted service is down', { status: 500 });
    await sendText(s.page, 'Will this fail?');
    const error = question().getByTestId('turn-error');
    await error.waitFor({ timeout: 30000 });
    assert.match(await error.innerText(), /The scripted service is down/);
    // Nothing was saved, and the live reply has given way to the question's error.
    await settledReplies(s.page, 0);

    await reopen(title);
    assert.equal(await question().innerText().then((t) => t.startsWith('Will this fail?')), true);
    assert.match(await question().getByTestId('turn-error').innerText(), /The scripted service is down/);
    await shot(s.page, 'failed-question');
    assert.deepEqual(await axeViolations(s.page, null), []);

    const retry = question().getByRole('button', { name: /Retry/ });
    await retry.focus();
    await s.page.keyboard.press('Enter');
    await settledReplies(s.page, 1);
    assert.match(await reply().innerText(), /Hello from the scripted model/);
    assert.equal(await s.page.getByTestId('turn-error').count(), 0);
    await reopen(title);
    await settledReplies(s.page, 1);
    assert.equal(await s.page.getByTestId('turn-error').count(), 0, 'a retried question shows no error');
  });

  test('a turn that fails after output keeps the partial reply with the error as its notice', async () => {
    const title = await openChat();
    s.server.fail(/Half an answer/, 'The stream broke off', { partial: ['The first ', 'half'] });
    await sendText(s.page, 'Half an answer, please');
    await settledReplies(s.page, 1);
    for (const shown of ['saved', 'reloaded']) {
      if (shown === 'reloaded') {
        await reopen(title);
        await settledReplies(s.page, 1);
      }
      assert.match(await reply().innerText(), /The first half/, shown);
      assert.match(await reply().getByTestId('reply-notice').innerText(), /The stream broke off/, shown);
      assert.equal(await question().getByTestId('turn-error').count(), 0, shown);
    }
    await shot(s.page, 'failed-partial-reply');
  });

  test('only a refusal the service answered with its status says the key was refused or the limit reached', async () => {
    // The words of an error sent inside a stream that began with 200 are anyone's: they choose
    // no sentence. The same statuses as the response's own do.
    const cases = [
      ['In-stream key words', { status: 200 }, '[HTTP 401] Incorrect API key provided', 'The model did not answer.'],
      ['In-stream status words', { status: 200 }, 'Provider answered 401: Incorrect API key provided', 'The model did not answer.'],
      ['In-stream limit words', { status: 200 }, '[HTTP 429] Rate limit reached', 'The model did not answer.'],
      ['A refused key', { status: 401 }, 'Incorrect API key provided', 'The model service refused the key (HTTP 401).'],
      ['A reached limit', { status: 429 }, 'Rate limit reached', 'The model service’s limit was reached (HTTP 429).'],
    ];
    for (const [text, how, message, what] of cases) {
      const title = await openChat();
      s.server.fail(new RegExp(`^${text}$`), message, how);
      await sendText(s.page, text);
      for (const shown of ['live', 'reloaded']) {
        if (shown === 'reloaded') await reopen(title);
        const error = question().getByTestId('turn-error');
        await error.waitFor({ timeout: 30000 });
        // The sentence, then what to check.
        const said = await error.locator('.what').innerText();
        assert.ok(said.startsWith(what + ' '), `${text}, ${shown}: ${said}`);
        assert.doesNotMatch(said, what.startsWith('The model did not') ? /key|limit/ : /did not answer/, `${text}, ${shown}`);
        assert.match(await error.locator('.detail').innerText(), new RegExp(message.replace(/[[\]().]/g, '\\$&')), `${text}, ${shown}`);
      }
    }
  });

  test('a frame that cannot be read says so, whatever words it quotes', async () => {
    // The error of a malformed frame quotes the frame: words that read like a refused connection
    // or like a decoding failure are the stream's, and choose no sentence of their own.
    const frame = (words) => `{"choices":[{"delta":{"content":"${words} \\q"}}]}`;
    const UNREADABLE = 'The model service’s answer could not be read.';
    const cases = [
      ['A frame quoting a refusal', ['The first ', 'half'], 'Connection refused … timed out'],
      ['A frame quoting a decoding failure', ['The first ', 'half'], 'error decoding response body'],
      ['A frame of plain words', ['The first ', 'half'], 'plain words'],
      ['Only a frame quoting a refusal', [], 'Connection refused … timed out'],
    ];
    for (const [text, partial, words] of cases) {
      const title = await openChat();
      s.server.fail(new RegExp(`^${text}$`), '', { status: 200, partial, frames: [frame(words), '[DONE]'] });
      await sendText(s.page, text);
      if (partial.length) await settledReplies(s.page, 1);
      for (const shown of ['live', 'reloaded']) {
        if (shown === 'reloaded') {
          await reopen(title);
          if (partial.length) await settledReplies(s.page, 1);
        }
        const failure = partial.length ? reply().getByTestId('reply-notice') : question().getByTestId('turn-error');
        await failure.waitFor({ timeout: 30000 });
        const said = await failure.locator('.what').innerText();
        assert.ok(said.startsWith(UNREADABLE + ' '), `${text}, ${shown}: ${said}`);
        // The frame's words stay in the detail, where they are only quoted.
        assert.match(await failure.locator('.detail').innerText(), /^JsonError: /, `${text}, ${shown}`);
        assert.ok((await failure.locator('.detail').innerText()).includes(words), `${text}, ${shown}`);
        if (partial.length) assert.match(await reply().innerText(), /The first half/, `${text}, ${shown}`);
      }
    }
  });

  test('the warning of a model that cannot see images stays on its reply', async () => {
    const title = await openChat();
    await s.page.getByTestId('attach-input').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from(PNG, 'base64') });
    await s.page.waitForFunction(() => {
      const chips = [...document.querySelectorAll('[data-testid="attachment-chip"]')];
      return chips.length === 1 && chips.every((c) => c.dataset.state === 'ready');
    });
    await sendText(s.page, 'What is in this picture?');
    await settledReplies(s.page, 1);
    for (const shown of ['saved', 'reloaded']) {
      if (shown === 'reloaded') {
        await reopen(title);
        await settledReplies(s.page, 1);
      }
      assert.match(await reply().innerText(), /Hello from the scripted model/, shown);
      assert.equal(await reply().getByTestId('reply-warning').innerText(),
        'This model cannot see images: 1 image was left out.', shown);
    }
    await shot(s.page, 'no-vision-warning');
  });
});
