// Small things a new user meets, against the real program and a scripted model: a drawn figure
// opens in a viewer that zooms, copies and saves it; a chat still answering in the background is
// marked in the list; a chat forks from the list; the list can be hidden and stays so after a restart;
// a long answer reads wherever it is scrolled to.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { ipc, sendText, settledReplies } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page;

before(async () => {
  if (skip) return;
  await s.ready;
  page = s.page;
  page.setDefaultTimeout(15000);
  await s.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(s.program.url).origin });
});

const reply = () => page.locator('[data-testid="message"][data-role="assistant"]').last();
const listed = (title) => page.getByTestId('conversation').filter({ hasText: title });

async function newChat(text) {
  await page.getByTestId('new-chat').click();
  await sendText(page, text);
}

/** The picture on the page's clipboard: its type and size. */
const clipboardPicture = () => page.evaluate(async () => {
  const [item] = await navigator.clipboard.read();
  const type = item.types.find((t) => t.startsWith('image/'));
  const bitmap = await createImageBitmap(await item.getType(type));
  return { type, width: bitmap.width, height: bitmap.height };
});

describe('a drawn figure', { skip }, () => {
  test('opens in a viewer that zooms it, copies it as a picture and as SVG, and saves it', async () => {
    s.server.answer(/Draw the plan/, ['The plan:', '', '```mermaid', 'graph TD', '  A[Start] --> B[Ship]', '```'].join('\n'));
    await newChat('Draw the plan');
    await settledReplies(page, 1);
    const figure = reply().locator('figure.qm-diagram');
    await figure.hover();
    await figure.getByRole('button', { name: 'Open the diagram' }).click();
    const viewer = page.getByRole('dialog', { name: 'Diagram' });
    await viewer.waitFor();

    const width = async () => (await viewer.getByTestId('viewed-image').boundingBox()).width;
    const before = await width();
    await viewer.getByRole('button', { name: 'Zoom in' }).click();
    assert.ok(Math.abs(await width() - before * 1.25) < 2, `${before} -> ${await width()}`);
    await page.keyboard.press('-');
    assert.ok(Math.abs(await width() - before) < 2);

    await viewer.getByRole('button', { name: 'Copy SVG' }).click();
    await viewer.getByRole('status').getByText('SVG copied').waitFor();
    const svg = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(svg, /^<svg\b[^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
    assert.match(svg, /Start/);

    await viewer.getByRole('button', { name: 'Copy as picture' }).click();
    await viewer.getByRole('status').getByText('Picture copied').waitFor();
    const picture = await clipboardPicture();
    const drawn = await figure.locator('img').evaluate((img) => ({ w: Number(img.getAttribute('width')), h: Number(img.getAttribute('height')) }));
    assert.equal(picture.type, 'image/png');
    assert.ok(Math.abs(picture.width / picture.height - drawn.w / drawn.h) < 0.05, JSON.stringify({ picture, drawn }));

    // Headless there is no file dialog: its answer is the place the user picked.
    const target = join(s.program.appData, 'plan.svg');
    const asked = [];
    await page.route('**/ipc/' + encodeURIComponent('plugin:dialog|save'), (route) => {
      asked.push(JSON.parse(route.request().postData()));
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) });
    });
    await viewer.getByRole('button', { name: 'Save…' }).click();
    await viewer.getByRole('status').getByText('Saved').waitFor();
    assert.equal(asked[0].defaultPath, 'diagram.svg');
    assert.equal(readFileSync(target, 'utf8'), svg);

    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
  });

  test('written to reach outside, gains nothing by being opened and saved', async () => {
    const origin = new URL(s.server.baseUrl).origin;
    const fetched = [];
    const seen = (r) => { if (r.url().startsWith(origin)) fetched.push(r.url()); };
    s.context.on('request', seen);
    s.server.answer(/Draw the trap/, ['```svg',
      `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 80 40" onload="alert(1)">` +
      `<script>alert(2)</script><image href="${origin}/img.png" width="10" height="10"/>` +
      `<rect width="80" height="40" fill="url(${origin}/p#x)"/><text x="5" y="25">Trap</text></svg>`,
      '```'].join('\n'));
    try {
      await newChat('Draw the trap');
      await settledReplies(page, 1);
      const figure = reply().locator('figure.qm-figure');
      await figure.hover();
      await figure.getByRole('button', { name: 'Open the figure' }).click();
      const viewer = page.getByRole('dialog', { name: 'Figure' });
      await viewer.getByTestId('viewed-image').waitFor();
      const target = join(s.program.appData, 'trap.svg');
      await page.route('**/ipc/' + encodeURIComponent('plugin:dialog|save'),
        (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(target) }));
      await viewer.getByRole('button', { name: 'Save…' }).click();
      await viewer.getByRole('status').getByText('Saved').waitFor();
      const saved = readFileSync(target, 'utf8');
      assert.match(saved, /Trap/);
      assert.doesNotMatch(saved, /script|onload|127\.0\.0\.1|<image/i);
      assert.deepEqual(fetched, []);
      await page.keyboard.press('Escape');
    } finally {
      s.context.off('request', seen);
    }
  });
});

describe('a chat answering in the background', { skip }, () => {
  test('is marked in the list while its answer is written, and not once it is saved', async () => {
    const held = s.server.holdAnswer(/Tell me about tides/, 'Tides rise and fall twice a day.');
    await newChat('Tell me about tides');
    await held.started;
    // The user moves on to another chat while the answer is still coming.
    await page.getByTestId('new-chat').click();
    const chat = page.getByTestId('conversation').filter({ has: page.getByRole('img', { name: 'Writing a reply' }) });
    await chat.waitFor();
    assert.equal(await chat.count(), 1);
    const id = await chat.getAttribute('data-id');
    held.release();
    await chat.waitFor({ state: 'detached' });
    const [, saved] = await ipc(s.program, 'list_messages_by_conversation', { conversationId: id });
    assert.equal(saved.content, 'Tides rise and fall twice a day.');
  });
});

describe('a chat forked from the list', { skip }, () => {
  test('takes the whole shown branch of a chat made in this run, and its title', async () => {
    s.server.answer(/Plan the trip/, 'Go north first.');
    s.server.answer(/And then/, 'Then go east.');
    await newChat('Plan the trip');
    await settledReplies(page, 1);
    const source = page.getByTestId('conversation').first();
    const id = await source.getAttribute('data-id');
    await source.hover();
    await source.getByRole('button', { name: 'Rename' }).click();
    await source.getByLabel('New title').fill('Trip plan');
    await source.getByLabel('New title').press('Enter');
    await page.getByTestId('chat-title').getByText('Trip plan').waitFor();
    await sendText(page, 'And then?');
    await settledReplies(page, 2);

    await source.hover();
    await source.getByRole('button', { name: 'Fork' }).click();
    await page.waitForFunction((id) => document.querySelector('[data-testid="conversation"]')?.dataset.id !== id, id);
    const fork = await page.getByTestId('conversation').first().getAttribute('data-id');
    await page.getByTestId('chat-title').getByText('Trip plan').waitFor();
    const copied = await ipc(s.program, 'list_messages_by_conversation', { conversationId: fork });
    assert.deepEqual(copied.map((m) => m.content), ['Plan the trip', 'Go north first.', 'And then?', 'Then go east.']);
    assert.equal((await ipc(s.program, 'get_conversation', { id: fork })).title, 'Trip plan');
  });
});

describe('the chat list', { skip }, () => {
  test('hides by its button and by Ctrl+B, gives the chat the room at 800x600, and stays hidden after a restart', async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    const list = page.getByRole('navigation', { name: 'Conversations' });
    const chatWidth = async () => (await page.getByTestId('chat').boundingBox()).width;
    await list.waitFor();
    assert.ok(await chatWidth() < 600);

    await page.getByRole('button', { name: 'Hide the chat list' }).click();
    await list.waitFor({ state: 'hidden' });
    assert.equal(await chatWidth(), 800);
    // The keyboard is not lost with the button: it is on the one that shows the list again.
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Show the chat list');
    await page.keyboard.press('Control+b');
    await list.waitFor();
    assert.equal(await page.getByRole('button', { name: 'Hide the chat list' }).getAttribute('aria-expanded'), 'true');
    await page.getByTestId('composer').focus();
    await page.keyboard.press('Control+b');
    await list.waitFor({ state: 'hidden' });

    await s.program.restart(undefined, { sameAddress: true });
    await page.goto(s.program.url);
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('frame').waitFor();
    assert.equal(await list.isVisible(), false);
    assert.equal(await chatWidth(), 800);
    await page.getByRole('button', { name: 'Show the chat list' }).click();
    await list.waitFor();
  });
});

describe('a long answer', { skip }, () => {
  test('reads wherever it is scrolled to, keeps its height, and the page holds only what is near the view', async () => {
    // About 1 MB in 2,500 paragraphs: drawn whole, some 5,000 elements.
    const words = 'the tide comes in over the rocks and goes out again before noon'.repeat(6);
    const text = Array.from({ length: 2500 }, (_, i) => `Paragraph ${i}: ${words}`).join('\n\n') + '\n\nThe end of it.';
    s.server.answer(/^Write the long one$/, text);
    await newChat('Write the long one');
    await settledReplies(page, 1);
    await reply().getByText('The end of it.').waitFor();
    const list = page.getByTestId('messages');
    // The paragraph shown at the list's middle (or just below it, where the middle falls between two), once it is drawn there.
    const atMiddle = () => page.waitForFunction(() => {
      const box = document.querySelector('[data-testid="messages"]').getBoundingClientRect();
      for (let dy = 0; dy < 100; dy += 10) {
        const p = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2 + dy)?.closest('p');
        const n = /^Paragraph (\d+):/.exec(p?.textContent ?? '')?.[1];
        if (n) return n;
      }
      return false;
    }).then((h) => h.jsonValue());
    const state = () => list.evaluate((el) => ({ height: el.scrollHeight, elements: el.getElementsByTagName('*').length }));
    await page.waitForFunction(() => document.querySelector('[data-testid="messages"]').getElementsByTagName('*').length < 1500);
    const start = await state();

    for (const [share, lowest, highest] of [[0, 0, 5], [0.5, 1000, 1500], [0.25, 500, 800], [1, 2480, 2500]]) {
      await list.evaluate((el, at) => { el.scrollTop = at * (el.scrollHeight - el.clientHeight); }, share);
      const shown = Number(await atMiddle());
      assert.ok(shown >= lowest && shown <= highest, `at ${share} of the list: paragraph ${shown}`);
    }
    // What was let go and made again took the room it had: the list is as tall as before.
    const end = await state();
    assert.ok(Math.abs(end.height - start.height) <= 2, JSON.stringify({ start, end }));
    await page.waitForFunction(() => document.querySelector('[data-testid="messages"]').getElementsByTagName('*').length < 1500);
  });
});
