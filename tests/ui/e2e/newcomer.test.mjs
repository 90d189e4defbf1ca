// What a newcomer meets in the first chats, in a real browser against the real program: the
// OpenAI type says which listed models it leaves out, Send waits for a model, a model reads with
// the same letters in the chat's header and on its reply, files wait and go as compact chips and
// photos as thumbnails, an office file waiting to be sent opens as its text, and a reload opens
// the chat that was open.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { png } from './fixtures.mjs';
import { sourceDir } from './harness.mjs';
import {
  axeViolations, ipc, launchBrowser, openPage, pickModel, settledReplies, shot, startModelServer, startProgram,
} from './index.mjs';
import { skip } from './session.mjs';

const JSZip = createRequire(join(sourceDir, 'tools/mcp-peers/package.json'))('jszip');

/** A Word document of a heading, a paragraph and a two-item list, as the reader needs it. */
function docx() {
  const p = (text, props = '') => `<w:p>${props ? `<w:pPr>${props}</w:pPr>` : ''}<w:r><w:t>${text}</w:t></w:r></w:p>`;
  const item = '<w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>';
  const zip = new JSZip();
  zip.file('word/document.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
    p('Harbour report', '<w:pStyle w:val="Heading1"/>') + p('The tides were high.') +
    p('North pier', item) + p('South pier', item) + '</w:body></w:document>');
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

let program, server, browser, page, context;
let models = {};
let chatId;

before(async () => {
  if (skip) return;
  [program, server, browser] = await Promise.all([
    startProgram(), startModelServer({ models: ['scripted-model', 'scripted-other', 'gpt-scripted'] }), launchBrowser(),
  ]);
  ({ page, context } = await openPage(browser, program.url));
  page.setDefaultTimeout(15000);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
  await program?.stop();
});

const letters = (loc) => loc.evaluateAll((els) => els.map((e) => e.textContent.trim()));
const activeChat = () => page.evaluate(() => document.querySelector('[data-testid="conversation"].active')?.dataset.id ?? null);

describe('a newcomer’s first chats', { skip }, () => {
  test('the OpenAI type says that it lists only the models whose ids begin with gpt-', async () => {
    await page.getByTestId('onboarding').waitFor();
    await page.getByTestId('provider-type').selectOption('openai');
    await page.getByTestId('base-url').fill(server.baseUrl);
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

  test('with no model, Send is off and says why, and Enter sends nothing', async () => {
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.getByTestId('frame').waitFor();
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

  test('a model reads with the same letters in the header and on its reply, and two models differ', async () => {
    const provider = await ipc(program, 'create_provider', { req: { name: 'Scripted', provider_type: 'custom_openai',
      api_key: 'sk-test-key-0123456789', base_url: server.baseUrl, api_style: 'chat_completions' } });
    for (const [id, name] of [['scripted-model', 'Scripted Model'], ['scripted-other', 'Scripted Other']])
      models[id] = await ipc(program, 'create_model', { req: { name, provider_id: provider.id, model_id: id } });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await pickModel(page, models['scripted-model'].id);
    await page.getByTestId('composer').fill('Hello there');
    await page.getByTestId('composer').press('Enter');
    await settledReplies(page, 1);
    chatId = await activeChat();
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

  test('files wait and go as compact chips, a photo as a thumbnail, and an office file opens as its text', async () => {
    await page.getByTestId('attach-input').setInputFiles([
      { name: 'harbour.png', mimeType: 'image/png', buffer: png(320, 240, [20, 120, 200]) },
      { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('tide tables\n') },
      { name: 'report.docx', mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
        buffer: await docx() },
    ]);
    const tray = page.locator('.composer').getByTestId('attachments');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="attachment-chip"]')]
      .filter((c) => c.dataset.state === 'ready').length === 3);
    const thumb = tray.getByTestId('attachment-thumb');
    await page.waitForFunction(() => document.querySelector('[data-testid="attachment-thumb"]')?.naturalWidth === 320);
    assert.equal(await thumb.getAttribute('alt'), 'harbour.png');
    const chipHeights = await tray.getByTestId('attachment-chip').evaluateAll((cs) => cs.map((c) => c.getBoundingClientRect().height));
    assert.ok(chipHeights.every((h) => h <= 48), `the chips stay compact: ${chipHeights}`);

    // The office file not sent yet opens as the text the back end extracts, its heading and list kept.
    await tray.getByRole('button', { name: 'Open report.docx' }).click();
    const viewer = page.getByTestId('file-viewer');
    await viewer.getByRole('heading', { name: 'Harbour report' }).waitFor();
    assert.deepEqual(await viewer.getByRole('listitem').allInnerTexts(), ['North pier', 'South pier']);
    assert.match(await viewer.getByTestId('file-content').innerText(), /The tides were high\./);
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'newcomer-composer-office');
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });

    await page.getByTestId('composer').fill('Here are the files');
    await page.getByTestId('send').click();
    await settledReplies(page, 2);
    const sent = page.locator('[data-testid="message"][data-role="user"]').last().getByTestId('attachments');
    const photo = sent.getByTestId('attachment-image');
    await photo.waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="attachment-image"]')].some((i) => i.naturalWidth === 320));
    const boxes = await sent.getByTestId('attachment-file').evaluateAll((fs) => fs.map((f) => f.getBoundingClientRect().height));
    const photoBox = await photo.boundingBox();
    assert.equal(boxes.length, 2);
    assert.ok(boxes.every((h) => h <= 48), `the sent files are chips, not tiles as tall as the photo: ${boxes}`);
    assert.ok(photoBox.height <= 160 && photoBox.height >= 40, `the sent photo is a thumbnail: ${photoBox.height}`);
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'newcomer-sent-files');
  });

  test('a reload opens the chat that was open, and New chat once that chat is gone', async () => {
    assert.ok(chatId);
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.waitForFunction((id) => document.querySelector('[data-testid="conversation"].active')?.dataset.id === id, chatId);
    await page.locator('[data-testid="message"][data-role="assistant"]').first().waitFor();

    await ipc(program, 'delete_conversation', { id: chatId });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('composer').waitFor();
    assert.equal(await activeChat(), null);
    assert.equal(await page.locator('[data-testid="message"]').count(), 0);
  });
});
