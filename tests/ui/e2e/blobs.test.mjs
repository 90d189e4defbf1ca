// Attachment files that reach a device only through sync. Two programs share one cloud folder:
// on A the page sends messages with files and A starts a sync group; B joins it with the
// passphrase and merges A's rows, so B knows the files but holds none of them. B's page, showing
// such a conversation, brings them down from the container and shows them (one stored under an
// older kind of name, whose row the fetch points at its new place); a file whose blob is
// missing there, and one the call's limits left for later, say so, and the latter comes on
// "Try again".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axeViolations, drawnImages, ipc, launchBrowser, onboard, openPage, q, sendText, shot, skip, sql, startModelServer, startProgram, syncUntil } from './index.mjs';
import { png } from './fixtures.mjs';

const PASSPHRASE = 'a passphrase for the pair';

let a, b, server, browser, cloudRoot;
// Per conversation on A: its id and its files' content hashes by name.
const sent = {};

/** Sends `text` with `files` in a new titled conversation on A's page, and waits for the reply. */
async function sendWithFiles(page, title, text, files) {
  const c = await ipc(a, 'create_conversation', { req: { title } });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
  // No window here: "Attach files" falls back to the page's own picker.
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser', { timeout: 10000 }),
    page.getByRole('button', { name: 'Attach files' }).click(),
  ]);
  await chooser.setFiles(files);
  await page.waitForFunction((n) => {
    const chips = [...document.querySelectorAll('[data-testid="attachment-chip"]')];
    return chips.length === n && chips.every((x) => x.dataset.state === 'ready');
  }, files.length);
  const replies = page.locator('[data-testid="message"][data-role="assistant"]');
  await sendText(page, text);
  await replies.first().getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
  const [message] = await ipc(a, 'list_messages_by_conversation', { conversationId: c.id, limit: 10, beforeCreatedAt: null, beforeId: null });
  const resources = await ipc(a, 'get_message_resources_batch', { messageIds: [message.id] });
  const attached = resources[message.id].attachments;
  const hashes = Object.fromEntries(attached.map((f) => [f.file_name, f.content_hash]));
  const stored = Object.fromEntries(attached.map((f) => [f.file_name, join(a.appData, 'attachments', f.storage_path)]));
  sent[title] = { id: c.id, hashes, stored };
}

/** The files B's rows name for a conversation (none until B has merged them). */
async function filesOnB(conversationId) {
  const messages = await ipc(b, 'list_messages_by_conversation', { conversationId, limit: 10, beforeCreatedAt: null, beforeId: null });
  if (!messages.length) return [];
  const resources = await ipc(b, 'get_message_resources_batch', { messageIds: messages.map((m) => m.id) });
  return Object.values(resources).flatMap((r) => r.attachments);
}

const onB = (hash, ext) => existsSync(join(b.appData, 'attachments', 'files', `${hash}.${ext}`));
const blobInCloud = (hash) => join(cloudRoot, 'cloud', 'iCloud~app~quillmere', 'blobs', hash);

const MANY = Array.from({ length: 21 }, (_, i) => `part-${String(i + 1).padStart(2, '0')}.txt`);

before(async () => {
  if (skip) return;
  cloudRoot = mkdtempSync(join(tmpdir(), 'qm-ui-blobs-'));
  const cloud = join(cloudRoot, 'cloud');
  mkdirSync(join(cloud, 'iCloud~app~quillmere'), { recursive: true });
  [a, b, server, browser] = await Promise.all([startProgram({ cloud }), startProgram({ cloud }), startModelServer(), launchBrowser()]);

  const { page, context } = await openPage(browser, a.url);
  try {
    await page.getByTestId('onboarding').waitFor();
    await onboard(page, server.baseUrl);
    await sendWithFiles(page, 'Pictures from A', 'Two pictures', [
      { name: 'red.png', mimeType: 'image/png', buffer: png(6, 4, [255, 0, 0]) },
      { name: 'blue.png', mimeType: 'image/png', buffer: png(3, 5, [0, 0, 255]) },
      { name: 'green.png', mimeType: 'image/png', buffer: png(4, 4, [0, 255, 0]) },
    ]);
    // One file more than a call brings down.
    await sendWithFiles(page, 'Many parts from A', 'All the parts', MANY.map((name) => (
      { name, mimeType: 'text/plain', buffer: Buffer.from(`the words of ${name}\n`) })));
  } finally {
    await context.close();
  }

  // The red picture under a name of its own, as older versions stored files: on B it comes
  // down under its hash and its row is pointed there, which the page must read again.
  const red = sent['Pictures from A'];
  await a.restart(() => {
    mkdirSync(join(a.appData, 'attachments', 'pictures'));
    const legacy = join(a.appData, 'attachments', 'pictures', 'red.png');
    renameSync(red.stored['red.png'], legacy);
    red.stored['red.png'] = legacy;
    sql(a.database, `UPDATE files SET storage_path = 'pictures/red.png' WHERE content_hash = ${q(red.hashes['red.png'])};`);
  });
  await ipc(a, 'complete_sync_onboarding', { passphrase: PASSPHRASE });
  await ipc(a, 'sync_now');
  await ipc(b, 'unlock_sync', { passphrase: PASSPHRASE });
  // B merges A's conversations and their file rows.
  await syncUntil([a, b], async () => (await filesOnB(sent['Pictures from A'].id)).length === 3 &&
    (await filesOnB(sent['Many parts from A'].id)).length === MANY.length, { rounds: 4 });
  await ipc(b, 'set_setting', { key: 'onboarding_complete', value: 'true' });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await Promise.all([a?.stop(), b?.stop()]);
  if (cloudRoot) rmSync(cloudRoot, { recursive: true, force: true });
});

describe('files brought down from sync', { skip }, () => {
  test('showing a conversation on B brings its image from the container and shows it; a missing blob says so', async () => {
    const { id, hashes, stored } = sent['Pictures from A'];
    // A's blobs are in the container, and none of the files is on B yet.
    assert.ok(existsSync(blobInCloud(hashes['red.png'])));
    assert.deepEqual(['red.png', 'blue.png', 'green.png'].filter((n) => onB(hashes[n], 'png')), []);
    rmSync(blobInCloud(hashes['blue.png']));

    const { page, context } = await openPage(browser, b.url);
    try {
      const asked = [];
      page.on('request', (r) => {
        if (r.url().includes('/ipc/fetch_conversation_blobs')) asked.push(JSON.parse(r.postData()));
      });
      // The fetch is held until the page has tried to show the three pictures and found none
      // of their files, as with a slow cloud folder: then it has to read the attachments again
      // to learn where a file now is, and read a file again that is now where it was named.
      await page.route('**/ipc/fetch_conversation_blobs', async (route) => {
        await page.waitForFunction(() => document.querySelectorAll('[data-missing="true"]').length === 3, null, { timeout: 20000 });
        await route.continue();
      });
      await page.locator('[data-testid="conversation"]', { hasText: 'Pictures from A' }).locator('.title').click();
      const message = page.locator('[data-testid="message"]', { hasText: 'Two pictures' });
      const images = message.getByTestId('attachment-image');
      await images.nth(1).waitFor({ timeout: 20000 });
      const shown = (await drawnImages(images)).map(({ alt, w, h, pixel }) => ({ alt, w, h, pixel }));
      // The pictures as A stored them (sending may resize pictures this small), from their bytes.
      const size = (name) => {
        const original = readFileSync(stored[name]);
        return { w: original.readUInt32BE(16), h: original.readUInt32BE(20) };
      };
      assert.deepEqual(shown, [
        { alt: 'red.png', ...size('red.png'), pixel: [255, 0, 0, 255] },
        { alt: 'green.png', ...size('green.png'), pixel: [0, 255, 0, 255] },
      ]);
      for (const name of ['red.png', 'green.png']) {
        const fetched = join(b.appData, 'attachments', 'files', `${hashes[name]}.png`);
        assert.ok(readFileSync(fetched).equals(readFileSync(stored[name])), `B holds A's ${name}`);
      }
      const rows = await filesOnB(id);
      assert.equal(rows.find((f) => f.file_name === 'red.png').storage_path, `files/${hashes['red.png']}.png`);

      // The image whose blob is missing shows by name, labelled, with nothing to try again.
      const note = message.getByTestId('blob-note');
      await note.waitFor();
      assert.equal(await note.getAttribute('data-status'), 'gone');
      assert.equal(await note.innerText(), 'Not on this device');
      assert.deepEqual(await message.getByTestId('attachment-file').allInnerTexts(), ['blue.png']);
      assert.equal(await message.getByTestId('blob-retry').count(), 0);
      // Asked for the shown conversation (again only if a merge came meanwhile).
      assert.ok(asked.length >= 1 && asked.every((x) => x.conversationId === id), JSON.stringify(asked));
      assert.equal(await page.getByTestId('blob-fetch-error').count(), 0);
      await shot(page, 'blobs-fetched');
    } finally {
      await context.close();
    }
  });

  test('a file the call\'s limits left waits labelled, and "Try again" brings it', async () => {
    const { hashes } = sent['Many parts from A'];
    const { page, context } = await openPage(browser, b.url);
    try {
      await page.locator('[data-testid="conversation"]', { hasText: 'Many parts from A' }).locator('.title').click();
      const message = page.locator('[data-testid="message"]', { hasText: 'All the parts' });
      const note = message.getByTestId('blob-note');
      await note.waitFor({ timeout: 20000 });
      // Twenty came down; the last of the message's files did not.
      assert.deepEqual(await message.locator('[data-testid="blob-note"]').count(), 1);
      assert.equal(await note.getAttribute('data-status'), 'skipped');
      assert.match(await note.innerText(), /^Not on this device yet/);
      assert.deepEqual(MANY.filter((n) => !onB(hashes[n], 'txt')), ['part-21.txt']);
      const retry = note.getByRole('button', { name: 'Try again to bring part-21.txt to this device' });
      assert.deepEqual(await axeViolations(page, null), []);
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.deepEqual(await axeViolations(page, null), []);
      await shot(page, 'blobs-skipped-dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await retry.click();
      await note.waitFor({ state: 'detached', timeout: 20000 });
      assert.ok(onB(hashes['part-21.txt'], 'txt'));
    } finally {
      await context.close();
    }
  });

  test('an error of the fetch is told once, quietly, and put away', async () => {
    const { page, context, problems } = await openPage(browser, b.url);
    try {
      let calls = 0;
      await page.route('**/ipc/fetch_conversation_blobs', (route) => {
        calls++;
        return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('sync engine poisoned') });
      });
      await page.locator('[data-testid="conversation"]', { hasText: 'Many parts from A' }).locator('.title').click();
      const notice = page.getByTestId('blob-fetch-error');
      await notice.waitFor({ timeout: 20000 });
      assert.equal(await notice.locator('span').innerText(), 'Files of this chat could not be brought down from sync: sync engine poisoned');
      // The chat itself is shown as ever.
      await page.locator('[data-testid="message"]', { hasText: 'All the parts' }).waitFor();
      await notice.getByRole('button', { name: 'Dismiss' }).click();
      await notice.waitFor({ state: 'detached' });
      // Shown again, the conversation is asked for again; the same refusal stays put away.
      await page.locator('[data-testid="conversation"]', { hasText: 'Pictures from A' }).locator('.title').click();
      const again = page.waitForResponse('**/ipc/fetch_conversation_blobs');
      await page.locator('[data-testid="conversation"]', { hasText: 'Many parts from A' }).locator('.title').click();
      await again;
      // A moment for the page to take the answer in.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      assert.equal(calls, 3);
      assert.equal(await notice.count(), 0);
      assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
    } finally {
      await context.close();
    }
  });
});
