// The chat list with thousands of chats, in a real browser against the real program: the page
// holds only the rows in and near the view, and still reads as the whole list does. The keys
// walk it in its order across its days and into rows not drawn yet, a row is renamed while the
// list scrolls away from it, and the chosen chat is shown wherever it is: from a reload, from the
// search, renamed far down, or made new while the list was far down.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { axeViolations, insertConversations, ipc, newId, onboard, openPage, poll, q, sendText, sql } from './index.mjs';
import { session, skip } from './session.mjs';

const CHATS = 2000;
const ODD = ['2001-01-02T01:00:00+00:00', '2001-01-01T23:00:00+00:00', '2001-01-01T22:30:00-05:00'];
const oddIds = ODD.map(() => newId());
const s = session();
let page, ids;
before(async () => {
  if (skip) return;
  await s.ready;
  // One chat an hour: a day's heading every 24 rows.
  // Then, last of all, three chats whose times sort as texts apart from their days: one written
  // in another offset falls after a chat of the day before, so that two days bear one name.
  await s.program.restart(() => {
    ids = insertConversations(s.program.database, CHATS);
    sql(s.program.database, ODD.map((at, i) =>
      `INSERT INTO conversations (id, title, created_at, updated_at) VALUES (${q(oddIds[i])}, ${q(`Odd ${i}`)}, ${q(at)}, ${q(at)});`).join('\n'));
  });
  ({ page } = await openPage(s.browser, s.program.url));
  await page.getByTestId('onboarding').waitFor();
  await onboard(page, s.server.baseUrl);
  await page.getByTestId('conversation').first().waitFor();
});

// Whether `locator`'s element is within the list's box, to a pixel: the rows are placed at fractions of one.
const inView = (locator) => locator.evaluate((el) => {
  const view = el.closest('[data-testid="conversation-list"]').getBoundingClientRect();
  const r = el.getBoundingClientRect();
  return r.top >= view.top - 1 && r.bottom <= view.bottom + 1;
}).catch(() => false);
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
    await poll(() => inView(row), { what: 'the chosen chat is not in view' });
    assert.equal(await row.locator('[aria-current="true"]').count(), 1);
    assert.equal(await page.getByTestId('chat-title').innerText(), 'Chat 1500');
  });

  // Scrolls the list until chat `id` is drawn, from where the rows drawn say it stands.
  async function scrollToChat(id) {
    const list = page.getByTestId('conversation-list');
    for (let tries = 0; tries < 8; tries++) {
      const drawn = await drawnIds();
      if (drawn.includes(id)) return;
      const from = ids.indexOf(drawn[Math.floor(drawn.length / 2)]);
      await list.evaluate((el, by) => (el.scrollTop += by), (ids.indexOf(id) - from) * 30);
      await poll(async () => (await drawnIds())[0] !== drawn[0], { what: 'the list did not scroll' });
    }
    assert.fail(`chat ${id} was not drawn`);
  }

  test('a chat renamed far down the list goes to the top of today, the page raising no error', async () => {
    const far = ids[1200];
    await scrollToChat(far);
    const row = page.locator(`[data-id="${far}"]`);
    await row.hover();
    await row.getByRole('button', { name: 'Rename' }).click();
    await page.keyboard.type('Renamed from far down');
    await page.keyboard.press('Enter');
    await poll(async () => (await ipc(s.program, 'get_conversation', { id: far })).title === 'Renamed from far down');
    ids = [far, ...ids.filter((id) => id !== far)];
    await page.getByTestId('conversation-list').evaluate((el) => (el.scrollTop = 0));
    await poll(async () => (await drawnIds())[0] === far, { what: 'the renamed chat is not listed first' });
    const first = await page.$eval('#chat-list ul', (ul) => ({
      day: document.getElementById(ul.getAttribute('aria-labelledby'))?.textContent,
      title: ul.querySelector('li')?.textContent.trim(),
    }));
    assert.deepEqual(first, { day: 'Today', title: 'Renamed from far down' });
    // Each day once: a day the chat left is not drawn twice.
    const days = await page.$$eval('#chat-list h2', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(days, [...new Set(days)]);
  });

  test('a chat chosen in the search while a row had the focus is shown, and the focus goes to its row', async () => {
    const chosen = ids[1700];
    const title = (await ipc(s.program, 'get_conversation', { id: chosen })).title;
    await page.getByTestId('conversation-list').evaluate((el) => (el.scrollTop = 0));
    await page.locator(`[data-id="${ids[2]}"] .title`).focus();
    await page.keyboard.press('Control+k');
    await page.getByTestId('search-input').fill(title.split(' ')[1]);
    await page.locator(`[data-testid="search-conversation"][data-id="${chosen}"]`).click();
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
    const row = page.locator(`[data-id="${chosen}"]`);
    await poll(async () => (await inView(row)) && (await focused())?.id === chosen,
      { what: 'the chosen chat is not in view with the focus on it' });
    assert.deepEqual(await focused(), { id: chosen, what: 'title' });
    assert.equal(await page.getByTestId('chat-title').innerText(), title);
    // It stays there: nothing scrolls the list back to the row that had the focus.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.ok(await inView(row), 'the list scrolled away from the chosen chat');
  });

  // Every way of starting a chat, from a chat chosen far down the list: the list goes to its top
  // as the chat is begun (or, hidden then, as it shows again), the keys go on to the message box,
  // and the chat, once made, is the first row under today's heading.
  const newChatWays = [
    { way: 'the New chat button', begin: () => page.getByTestId('new-chat').click() },
    { way: 'Ctrl+N', begin: () => page.keyboard.press('Control+n') },
    { way: 'Ctrl+N while the list is hidden', hidden: true, begin: async () => {
      await page.keyboard.press('Control+b');
      await page.getByTestId('conversation-list').waitFor({ state: 'hidden' });
      await page.keyboard.press('Control+n');
    } },
  ];
  for (const [n, { way, begin, hidden }] of newChatWays.entries()) {
    test(`a new chat begun far down the list with ${way} is shown under today's heading`, async () => {
      const far = ids[1000 + 100 * n];
      await scrollToChat(far);
      await page.locator(`[data-id="${far}"] .title`).click();
      await poll(async () => (await page.getByTestId('chat-title').innerText()) === (await ipc(s.program, 'get_conversation', { id: far })).title);
      assert.ok(!(await drawnIds()).includes(ids[0]), 'the top of the list is drawn');
      await begin();
      const today = page.locator('#chat-list h2', { hasText: 'Today' });
      if (!hidden) await poll(() => inView(today), { what: "today's heading is not in view as the chat is begun" });
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'composer');
      await page.keyboard.type(`A chat begun far down with ${way}`);
      await page.keyboard.press('Enter');
      const made = page.locator('#chat-list li:has([aria-current="true"])');
      if (hidden) {
        // Made while the list is hidden: the chat shown is then the one a reload would open.
        await poll(async () => {
          const id = await page.evaluate(() => localStorage.getItem('quillmere.chat'));
          return id !== null && !ids.includes(id);
        }, { what: 'the new chat is not made' });
        await page.keyboard.press('Control+b');
        await page.getByTestId('conversation-list').waitFor();
      }
      await poll(async () => {
        const id = await made.getAttribute('data-id', { timeout: 100 }).catch(() => null);
        return id && !ids.includes(id) && (await inView(made));
      }, { what: 'the new chat is not in view' });
      assert.ok(await inView(today), "today's heading is out of view");
      const id = await made.getAttribute('data-id');
      assert.equal(await page.$eval('#chat-list li', (li) => li.dataset.id), id);
      ids = [id, ...ids];
    });
  }

  test('two days of one name, apart in the list, are each drawn under a heading of its own', async () => {
    const list = page.getByTestId('conversation-list');
    await poll(async () => {
      await list.evaluate((el) => (el.scrollTop = el.scrollHeight));
      return (await drawnIds()).at(-1) === oddIds.at(-1);
    }, { what: 'the end of the list is not drawn' });
    // The days as the page names them, in the list's order: each change of name starts a day.
    const expected = await page.evaluate((times) => {
      const name = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
      return times.map((t) => name.format(new Date(t))).filter((n, i, all) => n !== all[i - 1]);
    }, ODD);
    const drawn = await page.$$eval('#chat-list ul', (lists) => lists.map((ul) => ({
      day: document.getElementById(ul.getAttribute('aria-labelledby'))?.textContent,
      chats: [...ul.children].map((li) => li.dataset.id),
    })));
    assert.deepEqual(drawn.slice(-expected.length).map((d) => d.day), expected);
    assert.deepEqual(drawn.slice(-expected.length).flatMap((d) => d.chats).slice(-3), oddIds);
  });
});
