// The search of all chats (Ctrl+K) tells how many messages match, not how many it shows, and
// reaches every one of them; the names it lists read as they are, their direction controls shown.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { axeViolations, ipc, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page;
before(async () => {
  await s.ready;
  page = s.page;
});

describe('the search of all chats', { skip }, () => {
  test('60 matching messages read "20 of 60", and the rest are reached page by page', async () => {
    // A title that a model made, with a right-to-left override in it.
    const title = 'Barnacle \u202Egol edit\u202C';
    const c = await ipc(s.program, 'create_conversation', { req: { title } });
    const made = [];
    for (let n = 0; n < 60; n++) {
      const m = await ipc(s.program, 'create_message', { req: { conversation_id: c.id, sender_type: 'user',
        content: `note ${n}: a barnacle on the hull` } });
      made.push(m.id);
    }
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.keyboard.press('Control+k');
    await page.getByTestId('search-input').fill('barnacle');
    const count = page.getByTestId('search-count');
    await count.getByText('(20 of 60)', { exact: true }).waitFor({ timeout: 15000 });
    const hits = page.getByTestId('search-message');
    assert.equal(await hits.count(), 20);

    // The chat's title and the hits' chat read with the override shown, each isolated.
    const chat = page.getByTestId('search-conversation');
    assert.equal(await chat.innerText(), 'Barnacle [U+202E]gol edit[U+202C]');
    assert.equal(await chat.locator('bdi').count(), 1);
    const where = hits.first().locator('.where');
    assert.match(await where.innerText(), /^Barnacle \[U\+202E\]gol edit\[U\+202C\] · You$/);
    assert.equal(await where.locator('bdi').count(), 2);

    const more = page.getByTestId('search-more');
    assert.equal(await more.innerText(), 'Show 20 more');
    await more.scrollIntoViewIfNeeded();
    await shot(page, 'search-first-page');
    await more.click();
    await count.getByText('(40 of 60)', { exact: true }).waitFor({ timeout: 10000 });
    for (const theme of ['light', 'dark']) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      await shot(page, `search-pages-${theme}`);
      assert.deepEqual(await axeViolations(page, null), [], theme);
    }
    await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
    // From the keyboard as well; the focus goes on to the first hit the page brought.
    await more.focus();
    await page.keyboard.press('Enter');
    await count.getByText('(60)', { exact: true }).waitFor({ timeout: 10000 });
    assert.equal(await more.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.messageId), await hits.nth(40).getAttribute('data-message-id'));
    const shown = await hits.evaluateAll((all) => all.map((h) => h.dataset.messageId));
    assert.deepEqual([...shown].sort(), [...made].sort());
    assert.deepEqual(await axeViolations(page, null), []);
    await page.keyboard.press('Escape');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
  });

  test('a search whose hits fit one page counts them as they are, and offers no more', async () => {
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'Few' } });
    for (const n of [1, 2, 3]) {
      await ipc(s.program, 'create_message', { req: { conversation_id: c.id, sender_type: 'user', content: `limpet ${n}` } });
    }
    await page.keyboard.press('Control+k');
    await page.getByTestId('search-input').fill('limpet');
    await page.getByTestId('search-count').getByText('(3)', { exact: true }).waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId('search-message').count(), 3);
    assert.equal(await page.getByTestId('search-more').count(), 0);
    await page.keyboard.press('Escape');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
  });
});
