// Pictures in answers, in a real browser against the real program: a picture of a few kilobytes
// that claims a hundred million pixels shows as a note with its size and is never decoded, while
// an ordinary photo is drawn as written; a picture at a remote address is never loaded by the
// page but fetched by the program and drawn fitted, and one too large shows as a link to it with
// its size. The picture server stands for a public host (the program's test origin for pictures).
// The composer's chip of a picked picture draws the program's thumbnail, never the whole file.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';
import { dataAddress, onePalettePng } from './bigpictures.mjs';
import { png } from './fixtures.mjs';
import { axeViolations, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const photo = png(640, 480, [30, 110, 190]);
const huge = onePalettePng(10000, [200, 40, 40]);
let server, origin;
const served = [];

const s = session({
  onboarded: true,
  programOptions: async () => {
    server = createServer((req, res) => {
      served.push(req.url);
      const body = req.url === '/photo.png' ? photo : req.url === '/huge.png' ? huge : null;
      if (!body) return res.writeHead(404).end();
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': body.length }).end(body);
    });
    await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
    origin = `http://127.0.0.1:${server.address().port}`;
    return { env: { QUILLMERE_TEST_PICTURE_ORIGIN: origin } };
  },
});
let page, context, problems;

before(async () => {
  if (skip) return;
  await s.ready;
  ({ page, context, problems } = s);
});
after(() => server?.close());

const reply = () => page.locator('[data-testid="message"][data-role="assistant"]').last();

describe('pictures in an answer', { skip }, () => {
  test('a huge picture shows as its size, and a photo is still drawn, from its bytes or fetched by the program', async () => {
    const pageAsked = [];
    context.on('request', (r) => {
      if (r.url().startsWith(origin)) pageAsked.push(r.url());
    });
    s.server.answer(/^Pictures, please$/, `![huge](${dataAddress(huge)})\n\n![photo](${dataAddress(photo)})\n\n` +
      `![far photo](${origin}/photo.png)\n\n![far huge](${origin}/huge.png)\n\nThat is all.`);
    await sendText(page, 'Pictures, please');
    await reply().getByText('That is all.').waitFor({ timeout: 30000 });

    // Held in the answer's bytes: the huge one is read and refused, the photo drawn as written.
    const note = reply().locator('.qm-picture-refused', { hasText: /^huge / });
    await note.waitFor();
    assert.equal(await note.innerText(), 'huge (10,000 × 10,000 pixels, too large to show)');
    assert.equal(await note.getAttribute('href'), null);
    assert.equal(await reply().locator('img[alt="huge"]').count(), 0);
    await page.waitForFunction(() => document.querySelector('img[alt="photo"]')?.naturalWidth === 640);

    // At a remote address: fitted by the program and drawn from its answer, or a link with its size.
    const link = reply().getByRole('link', { name: 'far huge (10,000 × 10,000 pixels, too large to show)' });
    await link.waitFor({ timeout: 30000 });
    assert.equal(await link.getAttribute('href'), `${origin}/huge.png`);
    await page.waitForFunction(() => document.querySelector('img[alt="far photo"]')?.naturalWidth === 640, null, { timeout: 30000 });
    assert.match(await reply().locator('img[alt="far photo"]').getAttribute('src'), /^data:image\/jpeg;base64,/);
    assert.deepEqual(served.sort(), ['/huge.png', '/photo.png']);
    assert.deepEqual(pageAsked, []);
    for (const theme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: theme });
      assert.deepEqual(await axeViolations(page, null), []);
      await shot(page, `pictures-in-answer-${theme}`);
    }
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(problems, []);
  });

  test("a picked picture's chip draws the program's thumbnail, and none for a picture too large", async () => {
    const fitted = () => page.waitForResponse((r) => r.url().endsWith('/ipc/fit_picture'));
    let answer = fitted();
    await page.getByTestId('attach-input').setInputFiles([{ name: 'huge.png', mimeType: 'image/png', buffer: huge }]);
    assert.equal((await (await answer).json()).status, 'too_large');
    const chip = page.getByTestId('attachment-chip').filter({ hasText: 'huge.png' });
    await chip.waitFor();
    assert.equal(await chip.getByTestId('attachment-thumb').count(), 0);
    answer = fitted();
    await page.getByTestId('attach-input').setInputFiles([{ name: 'photo.png', mimeType: 'image/png', buffer: photo }]);
    await answer;
    await page.waitForFunction(() => document.querySelector('[data-testid="attachment-thumb"]')?.naturalWidth === 72);
    assert.equal(await page.getByTestId('attachment-thumb').getAttribute('alt'), 'photo.png');
    assert.deepEqual(problems, []);
  });
});
