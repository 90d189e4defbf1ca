// The search of all chats (Ctrl+K) tells how many messages match, not how many it shows, and
// reaches every one of them; the names it lists read as they are, their direction controls shown.
// Its count is one bounded ask that a closed dialog does not follow up, and a history that
// changes under the open dialog (rows merged from another device) is searched again.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { appendMessages, axeViolations, ipc, pageSettled, shot, startProgram, syncUntil } from './index.mjs';
import { session, skip } from './session.mjs';

// A cloud folder for this device and, in the test that needs one, a second device.
const cloudRoot = mkdtempSync(join(tmpdir(), 'qm-ui-search-'));
const cloud = join(cloudRoot, 'cloud');
mkdirSync(join(cloud, 'iCloud~app~quillmere'), { recursive: true });
const s = session({ onboarded: true, programOptions: () => ({ cloud }) });
let page;
let other;
before(async () => {
  await s.ready;
  page = s.page;
});
after(async () => {
  await other?.stop();
  rmSync(cloudRoot, { recursive: true, force: true });
});

/** The search asks the page sends, as their arguments, from now on. */
function searchAsks() {
  const asks = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/ipc/search_chat_history') asks.push(JSON.parse(r.postData() ?? '{}'));
  });
  return asks;
}
const shownIds = () => page.getByTestId('search-message').evaluateAll((all) => all.map((h) => h.dataset.messageId));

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

  test('more than 1,000 matches read "20 of 1,000+", counted in one ask; a closed dialog asks nothing more', async () => {
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'Kelp beds' } });
    await page.goto('about:blank');
    await s.program.restart(() => appendMessages(s.program.database, c.id,
      Array.from({ length: 1500 }, (_, n) => `kelp frond ${n}`)));
    await page.goto(s.program.url);
    await page.waitForSelector('html[data-ready="true"]');
    const asks = searchAsks();
    await page.keyboard.press('Control+k');
    await page.getByTestId('search-input').fill('kelp');
    await page.getByTestId('search-count').getByText('(20 of 1,000+)', { exact: true }).waitFor({ timeout: 15000 });
    assert.equal(await page.getByTestId('search-message').count(), 20);
    assert.equal(await page.getByTestId('search-more').innerText(), 'Show 20 more');
    // The first page, then the count: no probe of single hits.
    assert.deepEqual(asks.filter((a) => a.query === 'kelp'),
      [{ query: 'kelp', limit: 20, offset: 0 }, { query: 'kelp', countLimit: 1000 }]);

    // Whatever follows the first page is held until the dialog has closed.
    const held = [];
    await page.route('**/ipc/search_chat_history', (route) => {
      const a = JSON.parse(route.request().postData() ?? '{}');
      if (a.limit === 20 && a.offset === 0 && a.countLimit === undefined) return route.continue();
      held.push(route);
    });
    try {
      await page.getByTestId('search-input').fill('frond');
      await page.getByTestId('search-count').getByText('(20 or more)', { exact: true }).waitFor({ timeout: 15000 });
      await page.waitForFunction(() => document.querySelector('[data-testid="search-message"] mark')?.textContent === 'frond');
      while (held.length === 0) await pageSettled(page);
      await page.keyboard.press('Escape');
      await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
      const atClose = asks.length;
      const answered = page.waitForResponse((r) => r.request() === held[0].request());
      await held[0].continue();
      await answered;
      for (let n = 0; n < 5; n++) await pageSettled(page);
      assert.deepEqual(asks.slice(atClose), [], 'the search asked on after the dialog closed');
    } finally {
      for (const r of held.slice(1)) await r.continue().catch(() => {});
      await page.unroute('**/ipc/search_chat_history');
    }
  });

  test('hits merged from another device under the open dialog are all reached once; a deleted hit goes', async () => {
    const phrase = 'the passphrase of the search devices';
    other = await startProgram({ cloud });
    await ipc(s.program, 'complete_sync_onboarding', { passphrase: phrase });
    await ipc(s.program, 'sync_now');
    await ipc(other, 'unlock_sync', { passphrase: phrase });
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'Rock pools' } });
    const made = [];
    for (let n = 0; n < 60; n++) {
      // Each a branch of its own, so that deleting one deletes no other.
      const m = await ipc(s.program, 'create_message', { req: { conversation_id: c.id, parent_id: '', sender_type: 'user',
        content: `note ${n}: a periwinkle on the rock beside the pool at low water` } });
      made.push(m.id);
    }
    const matches = async (program) => (await ipc(program, 'search_chat_history',
      { query: 'periwinkle', limit: -1 })).messages.map((m) => m.message_id);
    await syncUntil([s.program, other], async () => (await matches(other)).length === 60);

    await page.keyboard.press('Control+k');
    await page.getByTestId('search-input').fill('periwinkle');
    const count = page.getByTestId('search-count');
    await count.getByText('(20 of 60)', { exact: true }).waitFor({ timeout: 15000 });

    // Twenty hits that rank above every shown one, written on the other device.
    for (let n = 0; n < 20; n++) {
      const m = await ipc(other, 'create_message', { req: { conversation_id: c.id, parent_id: '', sender_type: 'user',
        content: `periwinkle periwinkle ${n}` } });
      made.push(m.id);
    }
    await syncUntil([other, s.program], async () => (await matches(s.program)).length === 80);
    await count.getByText('(20 of 80)', { exact: true }).waitFor({ timeout: 15000 });
    assert.deepEqual(await shownIds(), (await matches(s.program)).slice(0, 20));
    const more = page.getByTestId('search-more');
    await more.click();
    await count.getByText('(40 of 80)', { exact: true }).waitFor({ timeout: 10000 });

    // The hit the keyboard is on is deleted on the other device: it goes from the list, the
    // keyboard stays on the hit now in its place, and the hit that moved up is reached.
    const hits = page.getByTestId('search-message');
    await hits.nth(25).focus();
    const gone = await hits.nth(25).getAttribute('data-message-id');
    await ipc(other, 'delete_messages_from', { conversationId: c.id, messageId: gone });
    await syncUntil([other, s.program], async () => (await matches(s.program)).length === 79);
    await count.getByText('(40 of 79)', { exact: true }).waitFor({ timeout: 15000 });
    assert.ok(!(await shownIds()).includes(gone));
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.messageId), await hits.nth(25).getAttribute('data-message-id'));
    await more.click();
    await count.getByText('(60 of 79)', { exact: true }).waitFor({ timeout: 10000 });
    await more.click();
    await count.getByText('(79)', { exact: true }).waitFor({ timeout: 10000 });
    const shown = await shownIds();
    assert.equal(new Set(shown).size, shown.length, 'a hit was listed twice');
    assert.deepEqual([...shown].sort(), made.filter((id) => id !== gone).sort());
    await page.keyboard.press('Escape');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
  });
});
