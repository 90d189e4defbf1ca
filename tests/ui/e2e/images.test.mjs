// Stored images of a message, shown from the attachments folder as the program fits them (a
// small one exactly as stored). A file that is gone, and a stored file that is no image, show by
// name.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { drawnImages, ipc, launchBrowser, newId, openPage, q, skip, sql, startProgram } from './index.mjs';
import { png } from './fixtures.mjs';


let program, browser;
before(async () => {
  if (skip) return;
  [program, browser] = await Promise.all([startProgram(), launchBrowser()]);
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

test('a message shows its stored images, and names the files it cannot show', { skip }, async () => {
  await ipc(program, 'set_setting', { key: 'onboarding_complete', value: 'true' });
  const c = await ipc(program, 'create_conversation', { req: { title: 'With pictures' } });
  const m = await ipc(program, 'create_message', { req: { conversation_id: c.id, sender_type: 'user', content: 'Two pictures' } });
  const folder = await ipc(program, 'get_attachment_url', { storagePath: '' });
  // Stored paths as the program makes them, one with characters a URL must escape.
  const files = [
    { name: 'red.png', path: 'ab/red one#1.png', mime: 'image/png', bytes: png(6, 4, [255, 0, 0]) },
    { name: 'blue.png', path: 'cd/blue.png', mime: 'image/png', bytes: png(3, 5, [0, 0, 255]) },
    { name: 'gone.png', path: 'ef/gone.png', mime: 'image/png', bytes: null },
    { name: 'notes.txt', path: 'ef/notes.txt', mime: 'text/plain', bytes: Buffer.from('plain words') },
  ];
  await program.restart(() => {
    const at = new Date().toISOString().replace('Z', '+00:00');
    const rows = files.map((f, i) => {
      const id = newId();
      if (f.bytes) {
        mkdirSync(dirname(join(folder, f.path)), { recursive: true });
        writeFileSync(join(folder, f.path), f.bytes);
      }
      return `INSERT INTO files (id, file_name, file_size, mime_type, storage_path, created_at, updated_at) VALUES ` +
        `(${q(id)}, ${q(f.name)}, ${f.bytes?.length ?? 100}, ${q(f.mime)}, ${q(f.path)}, ${q(at)}, ${q(at)});\n` +
        `INSERT INTO message_attachments (id, message_id, attachment_type, attachment_id, display_order, created_at) ` +
        `VALUES (${q(newId())}, ${q(m.id)}, 'file', ${q(id)}, ${i}, ${q(at)});`;
    });
    sql(program.database, 'BEGIN;\n' + rows.join('\n') + '\nCOMMIT;');
  });
  const { page, context, problems } = await openPage(browser, program.url);
  try {
    await page.locator('[data-testid="conversation"]', { hasText: 'With pictures' }).locator('.title').click();
    const message = page.locator('[data-testid="message"]', { hasText: 'Two pictures' });
    const images = message.getByTestId('attachment-image');
    await images.nth(1).waitFor({ timeout: 10000 });
    await message.locator('[data-testid="attachment-file"][data-missing="true"]').waitFor({ timeout: 10000 });
    // Each image drawn from its own file's bytes, in the stored order.
    const shown = (await drawnImages(images)).map(({ alt, src, w, h, pixel }) => (
      { alt, scheme: src.slice(0, src.indexOf(',') + 1), w, h, pixel }));
    assert.deepEqual(shown, [
      { alt: 'red.png', scheme: 'data:image/png;base64,', w: 6, h: 4, pixel: [255, 0, 0, 255] },
      { alt: 'blue.png', scheme: 'data:image/png;base64,', w: 3, h: 5, pixel: [0, 0, 255, 255] },
    ]);
    // The missing image and the text file show by name; the text file was not read as an image.
    assert.deepEqual(await message.getByTestId('attachment-file').allInnerTexts(), ['gone.png', 'notes.txt']);
    assert.equal(await message.locator('[data-testid="attachment-file"][data-missing="true"]').innerText(), 'gone.png');
    // The file that is gone is the program's answer, not a failed request: no complaint at all.
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
