// The chat list with thousands of chats, in a real browser against the real program: the page
// holds only the rows in and near the view, and still reads as the whole list does. The keys
// walk it in its order across its days and into rows not drawn yet, a row is renamed while the
// list scrolls away from it, and the chosen chat is shown wherever it is.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { axeViolations, insertConversations, ipc, onboard, openPage, poll } from './index.mjs';
import { session, skip } from './session.mjs';

const CHATS = 2000;
const s = session();
let page, ids;
before(async () => {
  if (skip) return;
  await s.ready;
  // One chat an hour: a day's heading every 24 rows.
  await s.program.restart(() => void (ids = insertConversations(s.program.database, CHATS)));
  ({ page } = await openPage(s.browser, s.program.url));
  await page.getByTestId('onboarding').waitFor();
  await onboard(page, s.server.baseUrl);
  await page.getByTestId('conversation').first().waitFor();
});

const drawnIds = () => page.$$eval('[data-testid="conversation"]', (rows) => rows.map((r) => r.dataset.id));
// The chat row holding the focus, and what in it has it.
const focused = () => page.evaluate(() => {
  const el = document.activeElement;
  const row = el?.closest('[data-testid="conversation"]');
  return row ? { id: row.dataset.id, what: el.classList.contains('title') ? 'title' : el.getAttribute('aria-label') } : null;
});

describe('a list of thousands of chats', { skip }, () => {
  test('the page holds a window of the rows, each day a list named by its heading', async () => {
    const drawn = await drawnIds();
    assert.ok(drawn.length > 5 && drawn.length < 100, `${drawn.length} rows in the page`);
    assert.deepEqual(drawn, ids.slice(0, drawn.length));
    const elements = await page.evaluate(() => document.getElementById('chat-list').querySelectorAll('*').length);
    assert.ok(elements < 1500, `${elements} elements in the chat list`);
    const days = await page.$$eval('#chat-list ul', (lists) => lists.map((ul) => ({
      name: document.getElementById(ul.getAttribute('aria-labelledby'))?.textContent,
      sizes: [...ul.children].map((li) => [li.getAttribute('aria-posinset'), li.getAttribute('aria-setsize')].join('/')),
    })));
    assert.equal(days[0].name, 'Today');
    assert.ok(days.length >= 2, 'the window reaches into yesterday');
    const today = new Date().getHours() + 1;
    assert.deepEqual(days[0].sizes, Array.from({ length: today }, (_, i) => `${i + 1}/${today}`).slice(0, days[0].sizes.length));
    assert.deepEqual(days[1].sizes[0], '1/24');
    assert.deepEqual(await axeViolations(page, ['list', 'listitem', 'aria-allowed-attr', 'aria-valid-attr-value', 'button-name']), []);
  });

  test('Tab and Shift+Tab walk the chats in order, across days and into rows not drawn yet', async () => {
    const far = 60;
    assert.ok(!(await drawnIds()).includes(ids[far]), 'the far row is drawn from the start');
    await page.locator(`[data-id="${ids[0]}"] .title`).focus();
    const walked = [ids[0]];
    // Each row: its title, then its actions (Fork is off for a chat with no messages).
    for (let i = 0; walked.length <= far; i++) {
      await page.keyboard.press('Tab');
      const at = await focused();
      assert.ok(at, `the focus left the list after ${walked.length} rows`);
      if (at.what === 'title') walked.push(at.id);
      else assert.equal(at.id, walked.at(-1), 'an action of another row');
    }
    assert.deepEqual(walked, ids.slice(0, far + 1));
    assert.ok(!(await drawnIds()).includes(ids[0]), 'the first row is still drawn: the window did not move');
    const back = [ids[far]];
    while (back.length <= far) {
      await page.keyboard.press('Shift+Tab');
      const at = await focused();
      assert.ok(at?.what === 'title', `Shift+Tab went to ${JSON.stringify(at)}`);
      back.push(at.id);
    }
    assert.deepEqual(back, ids.slice(0, far + 1).reverse());
  });

  test('a row being renamed stays in the page while the list scrolls away from it', async () => {
    const row = page.locator(`[data-id="${ids[3]}"]`);
    await page.getByTestId('conversation-list').evaluate((el) => (el.scrollTop = 0));
    await row.hover();
    await row.getByRole('button', { name: 'Rename' }).click();
    await page.keyboard.type('Renamed far away');
    await page.getByTestId('conversation-list').evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
    await poll(async () => !(await drawnIds()).includes(ids[4]), { what: 'the list did not scroll' });
    assert.equal(await page.getByTestId('rename-input').evaluate((el) => el === document.activeElement), true);
    await page.keyboard.press('Enter');
    await poll(async () => (await ipc(s.program, 'get_conversation', { id: ids[3] })).title === 'Renamed far away');
  });

  test('the chosen chat is shown in the list wherever it is, and its row marked', async () => {
    const chosen = ids[1500];
    await page.getByTestId('conversation-list').evaluate((el) => (el.scrollTop = 0));
    await page.evaluate((id) => localStorage.setItem('quillmere.chat', id), chosen);
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    const row = page.locator(`[data-id="${chosen}"]`);
    await row.waitFor();
    await poll(() => row.evaluate((el) => {
      const view = el.closest('[data-testid="conversation-list"]').getBoundingClientRect();
      const r = el.getBoundingClientRect();
      // Within the list's box, to a pixel: the rows are placed at fractions of one.
      return r.top >= view.top - 1 && r.bottom <= view.bottom + 1;
    }), { what: 'the chosen chat is not in view' });
    assert.equal(await row.locator('[aria-current="true"]').count(), 1);
    assert.equal(await page.getByTestId('chat-title').innerText(), 'Chat 1500');
  });
});
