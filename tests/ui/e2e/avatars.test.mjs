// Avatar pictures in a real browser against the real program: a page of assistants whose stored
// pictures are each 4096 by 4096 pixels in two kilobytes draws every one from a small copy, and
// never holds a stored picture where the page draws; a GIF whose screen says 1 by 1 but whose
// first frame is 10,000 by 10,000 shows its letters. A picture the page cannot read the bytes of
// (an https address: an SVG of 16 by 16 holding a PNG of 10,000 by 10,000, say) shows its
// letters and is never fetched, nor is any address of a row whose avatar is its letters; so the
// user's own https picture in About shows its letters too.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { dataAddress, gifBehindSmallScreen, nthColour, onePalettePng, svgHolding } from './bigpictures.mjs';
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
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-assistants').click();
    await page.getByTestId('settings-panel-assistants').waitFor();

    const row = (name) => page.locator(`[data-testid="assistant-row"][data-name="${name}"]`);
    for (const name of stored.keys()) await row(name).getByTestId('avatar-picture').waitFor({ timeout: 60000 });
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
    assert.equal(drawn.length, 10);
    const addresses = new Set([...stored.values(), lie]);
    const everySource = await page.evaluate(() =>
      [...document.querySelectorAll('[src], [srcset], [href]')].map((el) => el.getAttribute('src') ?? el.getAttribute('srcset') ?? el.getAttribute('href')));
    assert.deepEqual(everySource.filter((s) => addresses.has(s)).map((s) => s.slice(0, 40) + '…'), []);
    for (const d of drawn) assert.ok(d.w > 0 && d.w <= 96 && d.h > 0 && d.h <= 96, `drawn at ${d.w} by ${d.h}`);
    assert.deepEqual(drawn.map((d) => d.tag), new Array(10).fill('img'));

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

/**
 * Serves `pictures` (path to bytes and type) at https://pictures.test on `page`, counting each
 * path's requests in `fetched`. `settled()` returns once every picture the page has asked for
 * until then has reached the route: the page is made to ask for one more, which goes out after
 * them, and that one is not counted.
 */
async function servePictures(page, pictures) {
  const fetched = {};
  const marks = new Map();
  await page.route('https://pictures.test/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    if (marks.has(path)) {
      marks.get(path)();
      return route.fulfill({ status: 200, contentType: 'image/png', body: png(1, 1, [0, 0, 0]) });
    }
    fetched[path] = (fetched[path] ?? 0) + 1;
    const [body, contentType] = pictures[path] ?? [Buffer.alloc(0), 'text/plain'];
    return route.fulfill({ status: pictures[path] ? 200 : 404, contentType, body });
  });
  const settled = async () => {
    const path = `/asked-last-${marks.size}.png`;
    const reached = new Promise((resolve) => marks.set(path, resolve));
    await page.evaluate((src) => void (new Image().src = src), 'https://pictures.test' + path);
    await reached;
  };
  return { fetched, settled };
}

describe('a picture the page cannot measure', { skip }, () => {
  test('an https SVG holding a huge picture shows its letters and is never fetched; nor is a letters row\'s address', async () => {
    // The picture: 16 by 16, holding a PNG of 10,000 by 10,000 (400 MB decoded) in a
    // few kilobytes; beside it a plain small https picture, and a row whose avatar is its letters
    // but which still holds an https address (rows arrive by sync from any device).
    const nested = svgHolding(onePalettePng(10000, [200, 30, 40]));
    const { fetched, settled } = await servePictures(page, {
      '/nested.svg': [nested, 'image/svg+xml'],
      '/small.png': [onePalettePng(64, [20, 120, 200]), 'image/png'],
    });
    const model = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');
    const make = (name, type, url) => ipc(program, 'create_assistant', {
      req: { name, system_prompt: 'You help.', model_id: model.id, avatar_type: type, avatar_image_url: url } });
    const rows = { 'Nested picture': 'NP', 'Nested data': 'ND', 'Small remote': 'SR', 'Letters row': 'LR' };
    await make('Nested picture', 'image', 'https://pictures.test/nested.svg');
    await make('Nested data', 'image', 'data:image/svg+xml;base64,' + nested.toString('base64'));
    await make('Small remote', 'image', 'https://pictures.test/small.png');
    await make('Letters row', 'text', 'https://pictures.test/small.png');
    await make('Kept picture', 'image', dataAddress(onePalettePng(64, [20, 120, 200])));
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-assistants').click();
    await page.getByTestId('settings-panel-assistants').waitFor();

    const row = (name) => page.locator(`[data-testid="assistant-row"][data-name="${name}"]`);
    // A kept picture beside them is drawn, so the page has drawn what it draws by now.
    await row('Kept picture').getByTestId('avatar-picture').waitFor({ timeout: 60000 });
    const shown = {};
    for (const name of Object.keys(rows)) {
      await row(name).locator('[data-testid="avatar-picture"], .avatar:not([data-checking])').first().waitFor();
      shown[name] = (await row(name).getByTestId('avatar-picture').count()) ? 'picture' : await row(name).locator('.avatar').innerText();
    }
    // Whatever the rows asked for on their way has reached the route.
    await settled();
    assert.deepEqual(fetched, {});
    // Its edit form shows the letters too, and fetches nothing either.
    await row('Nested picture').getByTestId('assistant-edit').click();
    const form = page.getByTestId('assistant-form');
    await form.locator('[data-testid="avatar-picture"], .avatar:not([data-checking])').first().waitFor();
    shown.form = (await form.getByTestId('avatar-picture').count()) ? 'picture' : await form.locator('.avatar').innerText();
    await settled();
    assert.deepEqual({ shown, fetched }, { shown: { ...rows, form: 'NP' }, fetched: {} });
    assert.equal(await page.locator('[src^="https://pictures.test"], [href^="https://pictures.test"]').count(), 0);
    assert.deepEqual(problems.splice(0), []);
    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    await page.unroute('https://pictures.test/**');
  });
});

describe('the user\'s own picture', { skip }, () => {
  test('About shows the letters for an https picture, and fetches nothing, as every avatar does', async () => {
    const huge = png(10000, 10000, [0, 0, 0], { bilevel: true });
    await program.restart(async () => {
      sql(program.database, "UPDATE users SET avatar_type = 'image', avatar_image_url = 'https://pictures.test/self.png';");
    });
    const { context, page: about } = await openPage(shared.browser, program.url);
    try {
      const { fetched, settled } = await servePictures(about, { '/self.png': [huge, 'image/png'] });
      await about.reload();
      await about.waitForSelector('html[data-ready="true"]');
      await about.keyboard.press('Control+,');
      await about.getByTestId('settings-tab-about').click();
      const self = about.getByTestId('self-user');
      await self.locator('.avatar:not([data-checking])').waitFor();
      assert.equal(await self.locator('img').count(), 0);
      assert.equal(await about.locator('img[src="https://pictures.test/self.png"]').count(), 0);
      assert.match(await self.locator('.avatar').innerText(), /^\S{1,2}$/);
      await settled();
      assert.deepEqual(fetched, {});
      assert.deepEqual(await axeViolations(about, null), []);
    } finally {
      await context.close();
    }
  });
});
