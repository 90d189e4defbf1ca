// Files and folders picked through the window's file dialog, read by the back end from their
// paths. The page served headless has no window, so the dialog's answer is given in the test
// (the paths a user would have chosen) and everything after it runs for real: the size checks,
// the reads, the listing and the request the model receives. Files waiting to be sent go as
// compact chips and a photo as a thumbnail, and an office file among them opens as its text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdirSync, mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { axeViolations, ipc, onboard, openPage, sendText, settledReplies, shot, sourceDir } from './index.mjs';
import { session, skip } from './session.mjs';
import { png, tinyPdf } from './fixtures.mjs';

const s = session();
let page, context, root;

// A 1×1 PNG.
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

let chats = 0;
async function openChat(workingDirectory = null) {
  const title = `Attach chat ${++chats}`;
  const c = await ipc(s.program, 'create_conversation', { req: { title } });
  if (workingDirectory)
    await ipc(s.program, 'update_conversation_settings', { conversationId: c.id, req: { working_directory: workingDirectory } });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
}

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

const DIALOG = '**/ipc/' + encodeURIComponent('plugin:dialog|open');

/** Answers the next file dialogs with `answer`, recording what the page asked of each. */
async function dialogAnswers(answer) {
  const asked = [];
  await page.route(DIALOG, (route) => {
    asked.push(JSON.parse(route.request().postData()));
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
  return asked;
}

/** The commands the page sends from now on, in order, with their arguments. */
function commandsSent() {
  const seen = [];
  const on = (req) => {
    const m = /\/ipc\/([^?]+)/.exec(req.url());
    if (m && req.method() === 'POST') seen.push({ command: decodeURIComponent(m[1]), args: JSON.parse(req.postData() || '{}') });
  };
  page.on('request', on);
  return { seen, stop: () => page.off('request', on) };
}

const readyChips = (n) => page.waitForFunction((n) => {
  const chips = [...document.querySelectorAll('[data-testid="attachment-chip"]')];
  return chips.length === n && chips.every((c) => c.dataset.state === 'ready');
}, n);

const lastRequest = (pattern) => [...s.server.requests].reverse().find((r) => pattern.test(r.text));

async function sendAndWait(text) {
  const replies = page.locator('[data-testid="message"][data-role="assistant"]');
  const before = await replies.count();
  await sendText(page, text);
  await replies.nth(before).getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
}

describe('attaching', { skip }, () => {
  before(async () => {
    if (skip) return;
    root = mkdtempSync(join(tmpdir(), 'qm-ui-attach-'));
    ({ page, context } = await openPage(s.browser, s.program.url));
    await page.getByTestId('onboarding').waitFor();
    await onboard(page, s.server.baseUrl);
  });
  after(async () => {
    await context?.close();
    if (root) rmSync(root, { recursive: true, force: true });
  });

describe('picking through the file dialog', () => {
  test('picked files are sized first, then read from their paths and packed by kind', async () => {
    await openChat();
    const dir = mkdtempSync(join(root, 'files-'));
    const paths = { text: join(dir, 'notes.md'), pdf: join(dir, 'paper.pdf'), image: join(dir, 'dot.png') };
    writeFileSync(paths.text, 'the harbour key is under the blue stone\n');
    writeFileSync(paths.pdf, tinyPdf('Picked pdf words'));
    writeFileSync(paths.image, Buffer.from(PNG, 'base64'));
    const asked = await dialogAnswers([paths.text, paths.pdf, paths.image]);
    const sent = commandsSent();

    await page.getByRole('button', { name: 'Attach files' }).click();
    await readyChips(3);
    assert.deepEqual(asked, [{ multiple: true, directory: false }]);
    assert.deepEqual((await page.getByTestId('attachment-chip').allInnerTexts()).map((t) => t.split('\n')[0]),
      ['notes.md', 'paper.pdf', 'dot.png']);
    await sendAndWait('Look at the picked files');
    sent.stop();
    await page.unroute(DIALOG);

    // Each path was sized before anything read it, and each was read the way its kind needs.
    const order = sent.seen.map((c) => c.command);
    const readers = ['read_text_file_from_path', 'read_file_as_base64', 'extract_pdf_text_from_path'];
    const lastSize = order.lastIndexOf('get_path_file_size');
    assert.ok(lastSize >= 0 && order.findIndex((c) => readers.includes(c)) > lastSize, order.join(', '));
    const readsOf = (p) => sent.seen.filter((c) => readers.includes(c.command) && c.args.path === p).map((c) => c.command).sort();
    assert.deepEqual(readsOf(paths.text), ['read_text_file_from_path']);
    assert.deepEqual(readsOf(paths.pdf), ['extract_pdf_text_from_path', 'read_file_as_base64']);
    assert.deepEqual(readsOf(paths.image), ['read_file_as_base64']);

    const message = sent.seen.find((c) => c.command === 'send_message').args;
    assert.deepEqual(message.files.map((f) => [f.name, f.mimeType]), [['notes.md', 'text/plain'], ['paper.pdf', 'application/pdf']]);
    assert.equal(message.files[0].content, 'the harbour key is under the blue stone\n');
    assert.equal(message.files[0].base64, undefined);
    assert.match(message.files[1].content, /Picked pdf words/);
    assert.ok(Buffer.from(message.files[1].base64, 'base64').toString('latin1').startsWith('%PDF-1.4'));
    assert.deepEqual(message.images, [{ name: 'dot.png', base64: `data:image/png;base64,${PNG}`, mimeType: 'image/png' }]);
    const body = JSON.stringify(lastRequest(/Look at the picked files/).body.messages);
    assert.match(body, /the harbour key is under the blue stone/);
    assert.match(body, /data:image\/png;base64,iVBORw0KGgo/);
  });

  test('files over 200 MB in all are refused from their sizes, and none of them is read', async () => {
    await openChat();
    const dir = mkdtempSync(join(root, 'big-'));
    const small = join(dir, 'small.txt');
    const big = join(dir, 'huge.bin');
    writeFileSync(small, 'small');
    writeFileSync(big, '');
    truncateSync(big, 209_715_200); // sparse: the limit exactly, so with the small file it is over
    await dialogAnswers([small, big]);
    const sent = commandsSent();
    await page.getByRole('button', { name: 'Attach files' }).click();
    const refusal = page.getByTestId('attachment-refusal');
    await refusal.waitFor();
    sent.stop();
    await page.unroute(DIALOG);
    assert.match(await refusal.innerText(), /^Attachments are too large to send \(200\.0 MB, limit 200 MB\)\./);
    assert.equal(await page.getByTestId('attachment-chip').count(), 0);
    assert.deepEqual(sent.seen.filter((c) => c.command !== 'plugin:dialog|open').map((c) => c.command),
      ['get_path_file_size', 'get_path_file_size']);
  });

  test('a folder is attached as its listing, named with a trailing "/"', async () => {
    await openChat();
    const folder = join(mkdtempSync(join(root, 'folder-')), 'harbour');
    mkdirSync(join(folder, 'charts'), { recursive: true });
    writeFileSync(join(folder, 'tides.txt'), 'hello');
    writeFileSync(join(folder, 'Boats.csv'), 'a,b\n');
    const asked = await dialogAnswers(folder);
    const sent = commandsSent();
    await page.getByRole('button', { name: 'Attach a folder' }).click();
    await readyChips(1);
    assert.deepEqual(asked, [{ multiple: false, directory: true }]);
    assert.equal((await page.getByTestId('attachment-chip').innerText()).split('\n')[0], 'harbour/');
    assert.deepEqual(await axeViolations(page, null), []);
    await sendAndWait('What is in the folder');
    sent.stop();
    await page.unroute(DIALOG);
    const [file] = sent.seen.find((c) => c.command === 'send_message').args.files;
    assert.equal(file.name, 'harbour/');
    assert.equal(file.mimeType, 'text/plain');
    assert.ok(file.content.startsWith(`Folder: ${folder}\n`), file.content);
    // Folders first, then files by name without regard to case, each file with its size.
    assert.match(file.content, /3 entries:\n\ncharts\/\nBoats\.csv {2}\(4 B\)\ntides\.txt {2}\(5 B\)\n$/);
    assert.match(JSON.stringify(lastRequest(/What is in the folder/).body.messages), /charts\//);
  });

  test('with no window to open a dialog, "Attach files" falls back to the page\'s own picker', async () => {
    await openChat();
    const [chooser] = await Promise.all([
      page.waitForEvent('filechooser', { timeout: 10000 }),
      page.getByRole('button', { name: 'Attach files' }).click(),
    ]);
    assert.ok(chooser.isMultiple());
    await chooser.setFiles({ name: 'fallback.txt', mimeType: 'text/plain', buffer: Buffer.from('through the page') });
    await readyChips(1);
    assert.equal((await page.getByTestId('attachment-chip').innerText()).split('\n')[0], 'fallback.txt');
    // A folder needs the window: the user is told so instead of nothing happening.
    await page.getByRole('button', { name: 'Attach a folder' }).click();
    assert.equal(await page.getByTestId('attachment-refusal').innerText(),
      'Folders can be attached from the application window only.');
    await page.getByRole('button', { name: 'Remove fallback.txt' }).click();
  });
});

describe('file mentions', () => {
  test('"@" lists the working directory\'s files ranked, and the keyboard moves, takes and closes', async () => {
    const ws = mkdtempSync(join(root, 'ws-'));
    for (const f of ['src/deep/nested/main.rs', 'src/main.rs', 'main.rs', 'docs/domain.md', 'README.md', 'tools/remain.txt']) {
      mkdirSync(join(ws, f, '..'), { recursive: true });
      writeFileSync(join(ws, f), 'x');
    }
    await openChat(ws);
    const composer = page.getByTestId('composer');
    const shown = () => page.getByTestId('mention').allInnerTexts();
    await composer.click();
    await composer.pressSequentially('read @main');
    await page.getByTestId('mention').first().waitFor();
    // Name or path starting with what was typed first, then containing it; shorter paths first.
    assert.deepEqual(await shown(), ['main.rs', 'src/main.rs', 'src/deep/nested/main.rs', 'docs/domain.md', 'tools/remain.txt']);
    assert.equal(await page.getByTestId('mention-list').getByRole('option', { selected: true }).innerText(), 'main.rs');
    assert.deepEqual(await axeViolations(page, null), []);
    await composer.press('ArrowDown');
    await composer.press('ArrowDown');
    await composer.press('ArrowUp');
    assert.equal(await page.getByTestId('mention-list').getByRole('option', { selected: true }).innerText(), 'src/main.rs');
    await composer.press('Enter');
    assert.equal(await page.getByTestId('mention-list').count(), 0);
    assert.equal(await composer.inputValue(), 'read @src/main.rs ', 'Enter takes the path; it sends nothing');

    await composer.pressSequentially('and @doma');
    await page.getByTestId('mention').first().waitFor();
    assert.deepEqual(await shown(), ['docs/domain.md']);
    await composer.press('Tab');
    assert.equal(await composer.inputValue(), 'read @src/main.rs and @docs/domain.md ');

    await composer.pressSequentially('@REA');
    await page.getByTestId('mention').first().waitFor();
    assert.deepEqual(await shown(), ['README.md']);
    await composer.press('Escape');
    assert.equal(await page.getByTestId('mention-list').count(), 0);
    assert.equal(await composer.inputValue(), 'read @src/main.rs and @docs/domain.md @REA', 'Esc leaves the typed text');
    // An "@" inside a word is no mention.
    await composer.fill('');
    await composer.pressSequentially('me@main');
    assert.equal(await page.getByTestId('mention-list').count(), 0);
    await composer.fill('');
  });
});

describe('pages and searches for one message', () => {
  test('the URLs named in the text are fetched for the model; the search switch goes with one message only', async () => {
    await openChat();
    const sent = commandsSent();
    const toggle = page.getByTestId('search-toggle');
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await toggle.click();
    // The progress lines show only while the turn runs: every text they showed is kept.
    await page.evaluate(() => {
      window.__progress = [];
      const note = () => {
        const el = document.querySelector('[data-testid="fetch-progress"]');
        const t = el?.textContent?.trim();
        if (t && window.__progress.at(-1) !== t) window.__progress.push(t);
      };
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await sendAndWait(`Summarise ${s.server.pageUrl}, and (also ftp://files.example/x).`);
    const progress = await page.evaluate(() => window.__progress);
    assert.equal(progress.at(-1), 'Fetched 1 of 1 pages', progress.join(' | '));
    await toggle.click();
    // The search itself would go to outside engines: the switch is read on its way and turned
    // off before the back end sees it.
    await page.route('**/ipc/send_message', (route) => {
      const body = JSON.parse(route.request().postData());
      return route.continue({ postData: JSON.stringify({ ...body, searchEnabled: false }) });
    });
    await sendAndWait('Nothing to fetch here');
    await page.unroute('**/ipc/send_message');
    sent.stop();
    const messages = sent.seen.filter((c) => c.command === 'send_message').map((c) => c.args);
    assert.deepEqual(messages.map((m) => [m.urlsToFetch, m.searchEnabled]), [[[s.server.pageUrl], false], [null, true]]);
    assert.equal(await toggle.getAttribute('aria-pressed'), 'false', 'the switch is off again after the send');
    // The page itself reached the model with the message that named it.
    assert.match(JSON.stringify(lastRequest(/Summarise/).body.messages), /the tide comes in at noon/);
  });
});

describe('stored images', () => {
  test('a sent image shows in its message and opens in a viewer that copies the stored file', async () => {
    await openChat();
    await page.getByTestId('attach-input').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from(PNG, 'base64') });
    await readyChips(1);
    await sendAndWait('Here is a picture');
    const mine = page.locator('[data-testid="message"][data-role="user"]').last();
    await mine.getByTestId('attachment-image').waitFor({ timeout: 10000 });
    const sent = commandsSent();
    await mine.getByRole('button', { name: 'View dot.png' }).click();
    const viewer = page.getByTestId('image-viewer');
    await viewer.waitFor();
    assert.match(await viewer.locator('img').getAttribute('src'), /^data:image\/png;base64,/);
    assert.deepEqual(await axeViolations(page, null), []);
    await viewer.getByTestId('copy-image').click();
    const status = await viewer.getByTestId('copy-status').innerText();
    sent.stop();
    const copies = sent.seen.filter((c) => c.command === 'copy_image_to_clipboard');
    assert.equal(copies.length, 1);
    // The stored file is named, never the page's copy of its bytes.
    assert.deepEqual(Object.keys(copies[0].args), ['storagePath']);
    assert.match(copies[0].args.storagePath, /\.png$/);
    // Headless there is no clipboard: the back end's refusal is what the user reads.
    assert.equal(status, 'Failed to copy image: no display: the clipboard is not available in headless mode');
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  });
});

describe('files waiting to be sent', () => {
  test('files wait and go as compact chips, a photo as a thumbnail, and an office file opens as its text', async () => {
    // A chat with one answered message.
    await openChat();
    await sendAndWait('Hello there');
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
    // The chip draws the program's thumbnail, made at twice its 36 px, never the whole file.
    await page.waitForFunction(() => document.querySelector('[data-testid="attachment-thumb"]')?.naturalWidth === 72);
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
    await shot(page, 'attach-composer-office');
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
    await shot(page, 'attach-sent-files');
  });
});
});
