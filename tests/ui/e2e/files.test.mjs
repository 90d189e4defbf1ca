// What is stored beside a message, opened in a real browser against the real program: stored
// text and office files in the file viewer, a source's address through the opener, why a web
// search ran or not, and an image a live reply streams in the image viewer. Every name, text
// and address here is written to be hostile: it shows as text and opens nothing on its own.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { before, describe, test } from 'node:test';
import { axeViolations, ipc, newId, q, sendText, shot, sql } from './index.mjs';
import { sourceDir } from './harness.mjs';
import { png } from './fixtures.mjs';
import { session, skip } from './session.mjs';

const JSZip = createRequire(join(sourceDir, 'tools/mcp-peers/package.json'))('jszip');
const s = session({ onboarded: true });
const OPEN_URL = '/ipc/' + encodeURIComponent('plugin:opener|open_url');

// A text file whose content is markup that would run if it were ever drawn as HTML.
const HOSTILE_TEXT = '<img src=x onerror="window.__ran = 1"><b>not bold</b>\n<script>window.__ran = 2</script>\nplain last line\n';
// Longer than the viewer shows at first.
const LONG_TEXT = 'harbour '.repeat(15_000) + 'END-OF-LONG-FILE';
const DOCX_WORDS = ['Quarterly harbour report', 'Tides were <b>high</b> all week'];

/** A Word document of one paragraph per text, as a zip holding only what the reader needs. */
async function docx(paragraphs) {
  const esc = (t) => t.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
  const zip = new JSZip();
  zip.file('word/document.xml', '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' +
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>' +
    paragraphs.map((p) => `<w:p><w:r><w:t>${esc(p)}</w:t></w:r></w:p>`).join('') + '</w:body></w:document>');
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

let page, context, chat, opened, sent;

const at = (n) => new Date(Date.now() - 60_000 + n * 1000).toISOString().replace('Z', '+00:00');

before(async () => {
  if (skip) return;
  await s.ready;
  ({ page, context } = s);
  page.setDefaultTimeout(10000);
  opened = [];
  await context.route((url) => url.pathname === OPEN_URL, async (route) => {
    opened.push(JSON.parse(route.request().postData() ?? '{}').url);
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  // Every command the page sends, with its arguments.
  sent = [];
  page.on('request', (req) => {
    const m = /\/ipc\/([^?]+)/.exec(req.url());
    if (m && req.method() === 'POST') sent.push({ command: decodeURIComponent(m[1]), args: JSON.parse(req.postData() || '{}') });
  });

  // One conversation with two asked messages and a reply, stored as the program stores them.
  const c = await ipc(s.program, 'create_conversation', { req: { title: 'Stored things' } });
  chat = c.id;
  const folder = await ipc(s.program, 'get_attachment_url', { storagePath: '' });
  const office = await docx(DOCX_WORDS);
  const ids = { asked: newId(), reply: newId(), small: newId() };
  const files = [
    // A direction control in the name would show "notes‮txt.exe" as "notesexe.txt".
    { name: 'notes\u202etxt.exe', path: 'files/aa11.txt', mime: 'text/plain', bytes: Buffer.from(HOSTILE_TEXT) },
    { name: 'long.log', path: 'files/bb22.log', mime: 'text/plain', bytes: Buffer.from(LONG_TEXT) },
    { name: 'report.docx', path: 'files/cc33.docx',
      mime: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', bytes: office },
    { name: 'clip.mp4', path: 'files/dd44.mp4', mime: 'video/mp4', bytes: Buffer.from('not really a video') },
  ];
  await s.program.restart(() => {
    const rows = ['PRAGMA foreign_keys = ON;', 'BEGIN;'];
    const message = (id, parent, sender, content, n) =>
      rows.push(`INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, updated_at) VALUES ` +
        `(${q(id)}, ${q(chat)}, ${q(parent)}, ${q(sender)}, ${q(content)}, ${q(at(n))}, ${q(at(n))});`);
    message(ids.asked, null, 'user', 'Read these and look up the tides', 0);
    message(ids.reply, ids.asked, 'assistant', 'Here is what I found.', 1);
    message(ids.small, ids.reply, 'user', 'Thanks, hello', 2);
    rows.push(`UPDATE conversations SET active_message_id = ${q(ids.small)} WHERE id = ${q(chat)};`);
    files.forEach((f, i) => {
      const id = newId();
      mkdirSync(dirname(join(folder, f.path)), { recursive: true });
      writeFileSync(join(folder, f.path), f.bytes);
      rows.push(`INSERT INTO files (id, file_name, file_size, mime_type, storage_path, created_at, updated_at) VALUES ` +
        `(${q(id)}, ${q(f.name)}, ${f.bytes.length}, ${q(f.mime)}, ${q(f.path)}, ${q(at(0))}, ${q(at(0))});`);
      rows.push(`INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, created_at) ` +
        `VALUES (${q(newId())}, ${q(ids.asked)}, 'file', ${q(id)}, ${i}, ${q(at(0))});`);
    });
    // Two fetched pages, one at a web address and one at a script address, and a search whose
    // hits hold both kinds.
    const pages = [
      { url: 'https://example.com/harbour?tide=high', title: 'Harbour \u202etable' },
      { url: 'javascript:window.__ran=3', title: 'Trap page' },
    ];
    pages.forEach((p, i) => {
      const id = newId();
      rows.push(`INSERT INTO fetch_results (id, source_type, url, title, storage_path, content_type, status, created_at, updated_at) ` +
        `VALUES (${q(id)}, 'search', ${q(p.url)}, ${q(p.title)}, '', 'text/markdown', 'failed', ${q(at(0))}, ${q(at(0))});`);
      rows.push(`INSERT INTO message_contexts (id, message_id, context_type, context_id, display_order, created_at) ` +
        `VALUES (${q(newId())}, ${q(ids.asked)}, 'fetch_result', ${q(id)}, ${i + 1}, ${q(at(0))});`);
    });
    const result = newId();
    const items = [
      { title: 'Tide tables', url: 'http://tides.example.org/today', snippet: 'High water at noon.' },
      { title: 'Local file', url: 'file:///etc/passwd', snippet: 'A file on this machine.' },
    ];
    rows.push(`INSERT INTO search_results (id, message_id, query, engine, total_results, display_order, searched_at, created_at, items_json, updated_at) ` +
      `VALUES (${q(result)}, ${q(ids.asked)}, 'harbour tides', 'duckduckgo', 2, 0, ${q(at(0))}, ${q(at(0))}, ${q(JSON.stringify(items))}, ${q(at(0))});`);
    const decision = (message, needed, query, reasoning, result) =>
      rows.push(`INSERT INTO search_decisions (id, message_id, reasoning, search_needed, search_query, search_result_id, display_order, created_at, updated_at) ` +
        `VALUES (${q(newId())}, ${q(message)}, ${q(reasoning)}, ${needed ? 1 : 0}, ${q(query)}, ${q(result)}, 0, ${q(at(0))}, ${q(at(0))});`);
    decision(ids.asked, true, 'harbour tides', 'Tides <b>change</b> daily.', result);
    decision(ids.small, false, null, 'Small talk needs no search.', null);
    rows.push('COMMIT;');
    sql(s.program.database, rows.join('\n'));
  });
  await page.goto(s.program.url);
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: 'Stored things' }).locator('.title').click();
  await page.getByTestId('chat-title').getByText('Stored things').waitFor();
});

const asked = () => page.locator('[data-testid="message"]', { hasText: 'Read these and look up the tides' });
const ran = () => page.evaluate(() => window.__ran ?? null);

/** Opens the named stored file in the viewer, both themes clean, and closes it with Escape. */
async function openFile(name) {
  const button = asked().getByRole('button', { name: `Open ${name}` });
  await button.click();
  const viewer = page.getByRole('dialog', { name });
  await viewer.getByTestId('file-content').waitFor();
  return { button, viewer };
}

describe('stored files and sources', { skip }, () => {
  test('a stored text file opens in a modal viewer as its text, never as markup', async () => {
    // The name reads as written; the video is no text and stays a name.
    await asked().getByTestId('attachment-file').nth(3).waitFor();
    assert.deepEqual(await asked().getByTestId('attachment-file').allInnerTexts(),
      ['notestxt.exe', 'long.log', 'report.docx', 'clip.mp4']);
    assert.equal(await asked().getByRole('button', { name: 'Open clip.mp4' }).count(), 0);
    const { button, viewer } = await openFile('notestxt.exe');
    assert.equal(await viewer.getByTestId('file-content').evaluate((e) => e.textContent), HOSTILE_TEXT);
    assert.equal(await viewer.locator('img, b, script').count(), 0);
    assert.equal(await ran(), null);
    assert.ok(await viewer.evaluate((d) => d.open && d.matches(':modal')));
    assert.equal(sent.filter((c) => c.command === 'read_file_content').at(-1).args.storagePath, 'files/aa11.txt');
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await axeViolations(page, null), [], scheme);
      await shot(page, `file-viewer-${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    // Focus is back on the button that opened it.
    assert.ok(await button.evaluate((b) => b === document.activeElement));
  });

  test('a long file shows cut until "Show all"', async () => {
    const { viewer } = await openFile('long.log');
    const content = viewer.getByTestId('file-content');
    assert.equal((await content.evaluate((e) => e.textContent)).length, 100_000);
    assert.equal(await viewer.getByTestId('file-cut').innerText(), `${(LONG_TEXT.length - 100_000).toLocaleString('en')} more characters not shown`);
    await viewer.getByRole('button', { name: 'Show all' }).click();
    await viewer.getByText('END-OF-LONG-FILE').waitFor();
    assert.equal(await content.evaluate((e) => e.textContent), LONG_TEXT);
    assert.equal(await viewer.getByTestId('file-cut').count(), 0);
    await viewer.getByTestId('close-viewer').click();
    await viewer.waitFor({ state: 'detached' });
  });

  test('a stored office document opens as the text the back end extracts from it', async () => {
    const { viewer } = await openFile('report.docx');
    const text = await viewer.getByTestId('file-content').evaluate((e) => e.textContent);
    for (const words of DOCX_WORDS) assert.ok(text.includes(words), text);
    assert.equal(await viewer.locator('b').count(), 0);
    assert.equal(sent.filter((c) => c.command === 'extract_office_text_from_storage').at(-1).args.storagePath, 'files/cc33.docx');
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  });

  test('a source\'s web address opens through the opener; any other address is only text', async () => {
    const start = page.url();
    const sources = asked().getByTestId('source');
    await sources.filter({ hasText: 'Harbour table' }).click();
    const detail = asked().getByTestId('source-detail');
    const link = detail.getByTestId('source-link');
    assert.equal(await link.innerText(), 'https://example.com/harbour?tide=high');
    await link.click();
    await link.click({ button: 'middle' });
    // Right-clicks are not opens.
    await link.click({ button: 'right' });
    await page.keyboard.press('Escape');
    assert.deepEqual(opened, ['https://example.com/harbour?tide=high', 'https://example.com/harbour?tide=high']);

    await sources.filter({ hasText: 'Trap page' }).click();
    await detail.getByTestId('source-address').waitFor();
    assert.equal(await detail.getByTestId('source-link').count(), 0);
    assert.equal(await detail.getByTestId('source-address').innerText(), 'javascript:window.__ran=3');
    await detail.getByTestId('source-address').click();

    // A search's hits: the web one a link, the file one text.
    await sources.filter({ hasText: 'harbour tides' }).click();
    await detail.getByText('Tide tables').waitFor();
    assert.deepEqual(await detail.getByTestId('source-link').allInnerTexts(), ['http://tides.example.org/today']);
    assert.deepEqual(await detail.getByTestId('source-address').allInnerTexts(), ['file:///etc/passwd']);
    await detail.getByTestId('source-link').click();
    await detail.getByTestId('source-address').click();
    assert.deepEqual(opened.slice(2), ['http://tides.example.org/today']);
    assert.equal(page.url(), start);
    assert.equal(context.pages().length, 1);
    assert.equal(await ran(), null);
  });

  test('a message shows why its web search ran, or why none did', async () => {
    const searched = asked().getByTestId('search-decision');
    await searched.waitFor();
    assert.equal(await searched.getAttribute('data-needed'), 'true');
    assert.equal(await searched.innerText(), 'Web search: searched for \u2068harbour tides\u2069. Tides <b>change</b> daily.');
    const none = page.locator('[data-testid="message"]', { hasText: 'Thanks, hello' }).getByTestId('search-decision');
    await none.waitFor();
    assert.equal(await none.getAttribute('data-needed'), 'false');
    assert.equal(await none.innerText(), 'No web search: Small talk needs no search.');
    assert.equal(sent.filter((c) => c.command === 'get_search_decision').length, 2);
  });

  test('an image a live reply streams opens in the image viewer, which copies its data', async () => {
    // No provider the scripted service speaks streams pictures, so the back end's image event
    // is added to the page's own event stream while a real reply streams.
    await page.addInitScript(() => {
      const real = window.fetch.bind(window);
      const waiting = [];
      let push = null;
      window.__event = (name, payload) => {
        const block = `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`;
        if (push) push(block);
        else waiting.push(block);
      };
      window.fetch = async (input, init) => {
        const res = await real(input, init);
        const url = typeof input === 'string' ? input : input.url;
        if (!url.startsWith('/events')) return res;
        const reader = res.body.getReader();
        const encoder = new TextEncoder();
        return new Response(new ReadableStream({
          start(controller) {
            push = (block) => controller.enqueue(encoder.encode(block));
            waiting.splice(0).forEach(push);
            (async () => {
              for (;;) {
                const { value, done } = await reader.read();
                if (done) return controller.close();
                controller.enqueue(value);
              }
            })().catch((e) => controller.error(e));
          },
        }), { status: res.status, headers: res.headers });
      };
    });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation').filter({ hasText: 'Stored things' }).locator('.title').click();
    await page.getByTestId('chat-title').getByText('Stored things').waitFor();
    await sendText(page, 'Draw it, slow please');
    const live = page.getByTestId('live-reply');
    await live.getByText(/word3 /).waitFor({ timeout: 30000 });
    const image = `data:image/png;base64,${png(5, 3, [10, 200, 30]).toString('base64')}`;
    await page.evaluate(([id, url]) => window.__event('chat-stream-image', { conversation_id: id, image_url: url }), [chat, image]);
    const view = live.getByRole('button', { name: 'View generated image' });
    await view.click();
    const viewer = page.getByRole('dialog', { name: 'Generated image' });
    await viewer.waitFor();
    assert.equal(await viewer.locator('img').getAttribute('src'), image);
    assert.ok(await viewer.evaluate((d) => d.matches(':modal')));
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await axeViolations(page, null), [], scheme);
      await shot(page, `streamed-image-viewer-${scheme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
    await viewer.getByTestId('copy-image').click();
    // Headless there is no clipboard: the image was read, and the clipboard is what refused.
    assert.equal(await viewer.getByTestId('copy-status').innerText(),
      'Failed to copy image: no display: the clipboard is not available in headless mode');
    const copies = sent.filter((c) => c.command === 'copy_image_to_clipboard');
    assert.deepEqual(copies.at(-1).args, { base64Data: image });
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    assert.ok(await view.evaluate((b) => b === document.activeElement));
    await page.getByTestId('stop').click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]'), null, { timeout: 30000 });
  });
});
