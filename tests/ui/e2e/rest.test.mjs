// What a user finds again and what the page keeps right on its own: a reply whose closing event
// never reached the page still ends, the translator opens on the language translated into last,
// and an assistant's picture is shown wherever it speaks, also after a restart.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  axeViolations, choose, drawnImages, ipc, openPage, openSettings, sendText, settledReplies, shot, startEventGate,
} from './index.mjs';
import { png } from './fixtures.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page, context, root;

before(async () => {
  await s.ready;
  if (skip) return;
  ({ page, context } = s);
  root = mkdtempSync(join(tmpdir(), 'qm-ui-rest-'));
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

let chats = 0;
/** Shows the chat named `title`. */
async function showChat(title, on = page) {
  await on.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await on.getByTestId('chat-title').getByText(title).waitFor();
}

/** A new chat, made through the back end and opened in the page `on`. */
async function openChat(on = page) {
  const title = `Rest chat ${++chats}`;
  const c = await ipc(s.program, 'create_conversation', { req: { title } });
  await on.reload();
  await on.waitForSelector('html[data-ready="true"]');
  await showChat(title, on);
  return { id: c.id, title };
}

/** Waits until the back end has saved a reply in the chat. */
async function replySaved(conversationId) {
  for (let i = 0; i < 300; i++) {
    const tail = await ipc(s.program, 'list_messages_by_conversation', { conversationId, limit: 1 });
    if (tail[0] && tail[0].sender_type !== 'user') return tail[0];
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the reply was never saved');
}

/** The program restarted in the same profile, and a new page on it. */
async function restart() {
  await context.close();
  await s.program.restart();
  ({ page, context } = await openPage(s.browser, s.program.url));
}

describe('a reply whose closing event the page missed', { skip }, () => {
  // A page of its own, whose event stream runs through a gate the test can cut.
  let gate, gated;
  before(async () => {
    if (skip) return;
    gate = await startEventGate(s.program);
    gated = await openPage(s.browser, gate.pageUrl());
  });
  after(async () => {
    await gated?.context.close();
    await gate?.close();
  });

  /** Sends `text`, held by the model after its first piece, until the live reply shows that piece. */
  async function heldTurn(text) {
    const { release } = s.server.holdAnswer(new RegExp(text), `${text}: the whole saved answer.`);
    const { id } = await openChat(gated.page);
    await sendText(gated.page, text);
    await gated.page.getByTestId('live-reply').getByText(text.slice(0, 5)).waitFor();
    assert.ok(gate.open() > 0);
    return { id, release };
  }

  /** The stream is cut and stays down while the turn ends. */
  async function endUnseen({ id, release }) {
    gate.refuse(true);
    gate.cut();
    release();
    await replySaved(id);
  }

  async function shownSaved() {
    await settledReplies(gated.page, 1);
    assert.match(await gated.page.getByTestId('message').last().innerText(), /the whole saved answer/);
    await gated.page.getByTestId('composer').fill('the composer takes a message again');
    assert.equal(await gated.page.getByTestId('send').isEnabled(), true);
  }

  test('ends when the event stream comes back', async () => {
    await endUnseen(await heldTurn('held through a lost stream'));
    gate.refuse(false);
    await shownSaved();
  });

  test('ends when the window is looked at again, though no stream came back', async () => {
    await endUnseen(await heldTurn('held while events are blocked'));
    await gated.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await shownSaved();
    gate.refuse(false);
  });
});

describe('the translator', { skip }, () => {
  test('opens on the language it translated into last, also after a restart', async () => {
    await openSettings(page, 'translator');
    await page.getByTestId('translator-primary').selectOption('en');
    await page.getByTestId('translator-secondary').selectOption('de');
    const into = page.getByTestId('translator-into');
    assert.equal(await into.inputValue(), 'primary');
    assert.deepEqual(await into.locator('option').allInnerTexts(), ['English', 'German']);
    // An English text goes into the other language, which is then the one shown.
    await page.getByTestId('translator-text').fill('Good morning, how are you today? I hope the weather is fine.');
    await page.getByTestId('translator-go').click();
    await page.getByTestId('translator-result').waitFor({ timeout: 60000 });
    assert.equal(await into.inputValue(), 'secondary');
    const stored = () => ipc(s.program, 'get_setting', { key: 'translation_last_target' });
    for (let i = 0; i < 50 && (await stored()) !== 'secondary'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await stored(), 'secondary');

    await restart();
    await openSettings(page, 'translator');
    await page.getByTestId('translator-into').waitFor();
    assert.equal(await page.getByTestId('translator-into').inputValue(), 'secondary');
    await page.keyboard.press('Escape');
  });
});

describe("an assistant's picture", { skip }, () => {
  const DIALOG = '**/ipc/' + encodeURIComponent('plugin:dialog|open');
  /** The window's file dialog answers `path` from now on. */
  const dialogAnswers = (path) => page.route(DIALOG, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(path) }));

  test('is chosen from a file, kept small, and shown in the picker, the participants and on replies after a restart', async () => {
    const picture = join(root, 'painter.png');
    writeFileSync(picture, png(300, 200, [200, 30, 40]));
    const fake = join(root, 'fake.png');
    writeFileSync(fake, '<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"></svg>');

    await openSettings(page, 'assistants');
    await page.getByTestId('assistant-add').click();
    const form = page.getByTestId('assistant-form');
    await form.getByTestId('assistant-name').fill('Painter');
    await form.getByTestId('assistant-system').fill('You paint.');
    // A file that is no picture is refused, whatever its name says.
    await dialogAnswers(fake);
    await form.getByTestId('assistant-picture-choose').click();
    await form.getByTestId('assistant-picture-error').getByText(/not a picture/).waitFor();
    assert.equal(await form.getByTestId('avatar-picture').count(), 0);
    await page.unroute(DIALOG);
    await dialogAnswers(picture);
    await form.getByTestId('assistant-picture-choose').click();
    await form.getByTestId('avatar-picture').waitFor();
    assert.equal(await form.getByTestId('assistant-picture-error').count(), 0);
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'assistant-picture-form');
    await form.getByTestId('assistant-save').click();
    await form.waitFor({ state: 'detached' });
    await page.unroute(DIALOG);

    // Kept as the decoded picture cut to a small square, not as the file.
    const [saved] = (await ipc(s.program, 'list_assistants')).filter((a) => a.name === 'Painter');
    assert.equal(saved.avatar_type, 'image');
    const kept = Buffer.from(saved.avatar_image_url.replace(/^data:image\/png;base64,/, ''), 'base64');
    assert.deepEqual([kept.readUInt32BE(16), kept.readUInt32BE(20)], [96, 96]);

    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    const chat = await openChat();
    await choose(page, 'assistant-picker', saved.id);
    await page.getByTestId('chat').locator('header [data-testid="avatar-picture"]').first().waitFor();
    await sendText(page, 'paint me something');
    await settledReplies(page, 1);
    const red = async (images) => (await drawnImages(images)).map((i) => [i.w, i.pixel.slice(0, 3)]);
    const onReply = page.getByTestId('reply-head').getByTestId('avatar-picture');
    assert.deepEqual(await red(onReply), [[96, [200, 30, 40]]]);
    await page.getByTestId('participants').click();
    const member = page.getByTestId('participant-list').locator('[data-testid="participant"][data-type="assistant"]');
    assert.deepEqual(await red(member.getByTestId('avatar-picture')), [[96, [200, 30, 40]]]);
    await shot(page, 'assistant-picture-chat');

    await restart();
    await showChat(chat.title);
    await settledReplies(page, 1);
    await page.getByTestId('reply-head').getByTestId('avatar-picture').waitFor();
    assert.deepEqual(await red(page.getByTestId('reply-head').getByTestId('avatar-picture')), [[96, [200, 30, 40]]]);

    // Removed again, the assistant shows its letters.
    await openSettings(page, 'assistants');
    await page.locator('[data-testid="assistant-row"][data-name="Painter"]').getByTestId('assistant-edit').click();
    await page.getByTestId('assistant-picture-remove').click();
    await page.getByTestId('assistant-save').click();
    await page.getByTestId('assistant-form').waitFor({ state: 'detached' });
    const removed = await ipc(s.program, 'get_assistant', { id: saved.id });
    assert.equal(removed.avatar_type, 'text');
    assert.equal(removed.avatar_image_url, null);
    assert.equal(await page.getByTestId('assistant-list').getByTestId('avatar-picture').count(), 0);
  });
});
