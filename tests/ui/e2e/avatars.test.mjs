// Avatar pictures in a real browser against the real program: a page of assistants whose stored
// pictures are each 4096 by 4096 pixels in two kilobytes draws every one from a small copy, and
// never holds a stored picture where the page draws; a GIF whose screen says 1 by 1 but whose
// first frame is 10,000 by 10,000 shows its letters, and so does the user's own picture in About
// when it is an https picture of too many pixels.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { dataAddress, gifBehindSmallScreen, nthColour, onePalettePng } from './bigpictures.mjs';
import { png } from './fixtures.mjs';
import { axeViolations, ipc, openPage, shot, sql } from './index.mjs';
import { session, skip } from './session.mjs';

const shared = session({ onboarded: true });
let program, page, problems;

before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program, page, problems } = shared);
});

describe('a page of assistants with big pictures', { skip }, () => {
  test('draws each from a small copy of it, and a picture that hides a huge frame shows its letters', async () => {
    const model = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');
    const make = (name, url) => ipc(program, 'create_assistant', {
      req: { name, system_prompt: 'You help.', model_id: model.id, avatar_type: 'image', avatar_image_url: url } });
    const stored = new Map();
    for (let n = 0; n < 10; n++) {
      const url = dataAddress(onePalettePng(4096, nthColour(n)));
      stored.set(`Big ${n}`, url);
      await make(`Big ${n}`, url);
    }
    const lie = dataAddress(gifBehindSmallScreen(10000));
    await make('Hidden frame', lie);
    // An https picture of as many pixels, as a row made elsewhere may name.
    await page.route('https://pictures.test/**', (route) =>
      route.fulfill({ status: 200, contentType: 'image/png', body: onePalettePng(4096, [10, 200, 90]) }));
    await make('Remote big', 'https://pictures.test/big.png');
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-assistants').click();
    await page.getByTestId('settings-panel-assistants').waitFor();

    const row = (name) => page.locator(`[data-testid="assistant-row"][data-name="${name}"]`);
    for (const name of [...stored.keys(), 'Remote big']) await row(name).getByTestId('avatar-picture').waitFor({ timeout: 60000 });
    await row('Hidden frame').locator('.avatar').waitFor();
    assert.equal(await row('Hidden frame').getByTestId('avatar-picture').count(), 0);
    assert.equal(await row('Hidden frame').locator('.avatar').innerText(), 'HF');

    // Nothing the page draws is a stored picture: every one is a copy of the avatar's own size.
    const drawn = await page.locator('[data-testid="avatar-picture"]').evaluateAll((els) => els.map((el) => ({
      tag: el.tagName.toLowerCase(),
      src: el.getAttribute('src'),
      w: el.tagName === 'IMG' ? el.naturalWidth : el.width,
      h: el.tagName === 'IMG' ? el.naturalHeight : el.height,
    })));
    assert.equal(drawn.length, 11);
    const addresses = new Set([...stored.values(), lie, 'https://pictures.test/big.png']);
    const everySource = await page.evaluate(() =>
      [...document.querySelectorAll('[src], [srcset], [href]')].map((el) => el.getAttribute('src') ?? el.getAttribute('srcset') ?? el.getAttribute('href')));
    assert.deepEqual(everySource.filter((s) => addresses.has(s)).map((s) => s.slice(0, 40) + '…'), []);
    for (const d of drawn) assert.ok(d.w > 0 && d.w <= 96 && d.h > 0 && d.h <= 96, `drawn at ${d.w} by ${d.h}`);
    assert.deepEqual(drawn.map((d) => d.tag).sort(), ['canvas', ...new Array(10).fill('img')]);

    // Each copy is of its own picture.
    const colours = await page.evaluate((names) => names.map((name) => {
      const img = document.querySelector(`[data-testid="assistant-row"][data-name="${name}"] img[data-testid="avatar-picture"]`);
      const g = Object.assign(document.createElement('canvas'), { width: img.naturalWidth, height: img.naturalHeight }).getContext('2d');
      g.drawImage(img, 0, 0);
      return [...g.getImageData(img.naturalWidth >> 1, img.naturalHeight >> 1, 1, 1).data];
    }), [...stored.keys()]);
    assert.deepEqual(colours, [...stored.keys()].map((_, n) => [...nthColour(n), 255]));

    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await shot(page, `avatars-big-pictures-${scheme}`);
      assert.deepEqual(await axeViolations(page, null), [], scheme);
    }
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(problems.splice(0), []);
  });
});

describe('the user\'s own picture', { skip }, () => {
  test('About shows the letters for an https picture of too many pixels, as every avatar does', async () => {
    const huge = png(10000, 10000, [0, 0, 0], { bilevel: true });
    await program.restart(async () => {
      sql(program.database, "UPDATE users SET avatar_type = 'image', avatar_image_url = 'https://pictures.test/self.png';");
    });
    const { context, page: about } = await openPage(shared.browser, program.url);
    try {
      await about.route('https://pictures.test/**', (route) => route.fulfill({ status: 200, contentType: 'image/png', body: huge }));
      await about.reload();
      await about.waitForSelector('html[data-ready="true"]');
      await about.keyboard.press('Control+,');
      await about.getByTestId('settings-tab-about').click();
      const self = about.getByTestId('self-user');
      await self.locator('.avatar:not([data-checking])').waitFor();
      assert.equal(await self.locator('img').count(), 0);
      assert.equal(await about.locator('img[src="https://pictures.test/self.png"]').count(), 0);
      assert.match(await self.locator('.avatar').innerText(), /^\S{1,2}$/);
      assert.deepEqual(await axeViolations(about, null), []);
    } finally {
      await context.close();
    }
  });
});
