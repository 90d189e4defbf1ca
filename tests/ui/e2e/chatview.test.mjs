// The chat as a reader meets it, in a real browser against the real program and the scripted
// model: a search hit opens its chat at the message it found, a reply carries its header from
// its first event, a stopped reply says so, a failed turn says in words what went wrong, the
// people of a chat open in a popover that behaves as one, and code that scrolls takes the focus.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { appendMessages, axeViolations, ipc, openPage, poll, sendText, settledReplies, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page;
before(async () => {
  await s.ready;
  page = s.page;
});

const question = () => page.locator('[data-testid="message"][data-role="user"]').last();
const reply = () => page.locator('[data-testid="message"][data-role="assistant"]').last();

async function openChat(title) {
  const c = await ipc(s.program, 'create_conversation', { req: { title } });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.locator(`[data-testid="conversation"][data-id="${c.id}"] .title`).click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
  return c;
}

const KPI = ['The month in numbers:', '```openui-lang', 'root = Stats([revenue, churn])',
  'revenue = Stat("Quillrevenue", "$48.2k", "+8.1%")', 'churn = Stat("Churn", "1.8%", "-0.3 pt")', '```'].join('\n');

describe('the chat view', { skip }, () => {
  test('a search hit far back in a long chat opens the chat at that message, marked; a card hit reads as its words', async () => {
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'Logbook' } });
    const texts = Array.from({ length: 400 }, (_, n) => `entry ${n} of the log`);
    texts[6] = 'entry 6 of the log: the zeppelin passed the harbour';
    texts[300] = KPI;
    await page.goto('about:blank');
    await s.program.restart(() => appendMessages(s.program.database, c.id, texts));
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(s.program.url);
    await page.waitForSelector('html[data-ready="true"]');
    await page.locator(`[data-testid="conversation"][data-id="${c.id}"] .title`).click();
    await page.locator('[data-testid="message"]', { hasText: 'entry 399 of the log' }).waitFor({ timeout: 10000 });

    await page.keyboard.press('Control+k');
    const input = page.getByTestId('search-input');
    // The hint on `*` is read whole at this width: the placeholder fits its field, the rule its line.
    const fits = await input.evaluate((el) => {
      const g = document.createElement('canvas').getContext('2d');
      const css = getComputedStyle(el);
      g.font = `${css.fontSize} ${css.fontFamily}`;
      const rule = document.getElementById('search-rule');
      return { placeholder: g.measureText(el.placeholder).width <= el.clientWidth - 20,
        rule: rule.scrollWidth <= rule.clientWidth && rule.textContent.includes('*') };
    });
    assert.deepEqual(fits, { placeholder: true, rule: true });

    await input.fill('Quillrevenue');
    const card = page.getByTestId('search-message').first();
    await card.waitFor({ timeout: 10000 });
    await page.waitForFunction(() => !/Stats\(|Stat\(/.test(document.querySelector('[data-testid="search-message"] .snippet').textContent));
    assert.match(await card.locator('.snippet').innerText(), /Quillrevenue · \$48\.2k/);

    await input.fill('zeppelin');
    await page.getByTestId('search-message').filter({ hasText: 'harbour' }).waitFor({ timeout: 10000 });
    await input.press('Enter');
    const landed = page.locator('[data-testid="messages"] .row[data-landed="true"]');
    await landed.waitFor({ timeout: 10000 });
    assert.match(await landed.innerText(), /the zeppelin passed the harbour/);
    await page.waitForFunction(() => {
      const row = document.querySelector('[data-testid="messages"] .row[data-landed="true"]');
      const list = document.querySelector('[data-testid="messages"]').getBoundingClientRect();
      const box = row?.getBoundingClientRect();
      return box && box.top >= list.top && box.bottom <= list.bottom;
    }, null, { timeout: 10000 });
    assert.deepEqual(await axeViolations(page, null), []);
  });

  test('a found message taller than the view is brought in where the matched word stands, clear of the header', async () => {
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'Harbour log' } });
    const texts = Array.from({ length: 200 }, (_, n) => `line ${n} of the harbour log`);
    // Its word near its top, and page after page below it.
    texts[20] = ['The hydrofoil left the quay at dawn.',
      ...Array.from({ length: 60 }, (_, n) => `Paragraph ${n} of the crossing, ordinary words of a long report.`)].join('\n\n');
    await page.goto('about:blank');
    await s.program.restart(() => appendMessages(s.program.database, c.id, texts));
    await page.setViewportSize({ width: 800, height: 600 });
    try {
      await page.goto(s.program.url);
      await page.waitForSelector('html[data-ready="true"]');
      await page.locator(`[data-testid="conversation"][data-id="${c.id}"] .title`).click();
      await page.locator('[data-testid="message"]', { hasText: 'line 199 of the harbour log' }).waitFor({ timeout: 10000 });
      await page.keyboard.press('Control+k');
      await page.getByTestId('search-input').fill('hydrofoil');
      await page.getByTestId('search-message').filter({ hasText: 'quay' }).waitFor({ timeout: 10000 });
      await page.getByTestId('search-input').press('Enter');
      await page.locator('[data-testid="messages"] .row[data-landed="true"]').waitFor({ timeout: 10000 });
      // Where the word stands against the list's visible box, which starts below the header.
      const place = () => page.evaluate(() => {
        const list = document.querySelector('[data-testid="messages"]').getBoundingClientRect();
        const header = document.querySelector('[data-testid="chat"] header').getBoundingClientRect();
        const row = document.querySelector('[data-testid="messages"] .row[data-landed="true"]');
        const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
        let word = null;
        for (let n = walker.nextNode(); n && !word; n = walker.nextNode()) {
          const at = n.nodeValue.indexOf('hydrofoil');
          if (at < 0) continue;
          word = document.createRange();
          word.setStart(n, at);
          word.setEnd(n, at + 'hydrofoil'.length);
        }
        const box = word?.getBoundingClientRect();
        return { list: [list.top, list.bottom], header: header.bottom, word: box ? [box.top, box.bottom] : null,
          row: row.getBoundingClientRect().height };
      });
      const inView = (p) => p.word && p.list[0] >= p.header && p.word[0] >= p.list[0] && p.word[1] <= p.list[1];
      let seen = null;
      await poll(async () => inView((seen = await place())), {
        ms: 10000, what: () => `the matched word lies in the list below the header: ${JSON.stringify(seen)}`,
      });
      assert.ok(seen.row > seen.list[1] - seen.list[0], `the message is taller than the view: ${JSON.stringify(seen)}`);
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 });
    }
  });

  test('a reply shows its header from its first event, and it stays where it was when the turn ends', async () => {
    await openChat('Header chat');
    const held = s.server.holdAnswer(/^Hold the header$/, 'A reply that takes its time to come.');
    await sendText(page, 'Hold the header');
    await held.started;
    const live = page.getByTestId('live-reply');
    await live.getByTestId('reply-author').waitFor({ timeout: 10000 });
    const name = await live.getByTestId('reply-author').innerText();
    await live.locator('.markdown').first().waitFor();
    const during = await live.getByTestId('reply-head').boundingBox();
    const textDuring = await live.locator('.markdown').first().boundingBox();
    held.release();
    await settledReplies(page, 1);
    assert.equal(await reply().getByTestId('reply-author').innerText(), name);
    const afterBox = await reply().getByTestId('reply-head').boundingBox();
    const textAfter = await reply().locator('.markdown').first().boundingBox();
    assert.ok(Math.abs(afterBox.y - during.y) <= 1 && Math.abs(textAfter.y - textDuring.y) <= 1,
      `header ${during.y} → ${afterBox.y}, text ${textDuring.y} → ${textAfter.y}`);
  });

  test('a stopped reply says so, live and once saved, after a reload too', async () => {
    const c = await openChat('Stopped chat');
    const held = s.server.holdAnswer(/^Stop me$/, 'This answer will be cut short by the user.');
    await sendText(page, 'Stop me');
    await held.started;
    await page.getByTestId('live-reply').locator('.markdown').first().waitFor();
    await page.getByTestId('stop').click();
    held.release();
    await settledReplies(page, 1);
    await reply().getByTestId('reply-stopped').waitFor({ timeout: 10000 });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.locator(`[data-testid="conversation"][data-id="${c.id}"] .title`).click();
    await settledReplies(page, 1);
    assert.equal(await reply().getByTestId('reply-stopped').innerText(), 'Stopped');
    await shot(page, 'chat-stopped');
    await page.emulateMedia({ colorScheme: 'dark' });
    await shot(page, 'chat-stopped-dark');
    await page.emulateMedia({ colorScheme: null });
  });

  test('a failed turn says what happened in words on the reply side, the technical text in small print', async () => {
    const [model] = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
    const closed = await ipc(s.program, 'create_provider', { req: { name: 'Closed port', provider_type: 'custom_openai',
      api_key: 'sk-closed', base_url: 'http://127.0.0.1:9/v1', api_style: 'chat_completions' } });
    const unreachable = await ipc(s.program, 'create_model', { req: { name: 'Unreachable model', provider_id: closed.id, model_id: 'x' } });
    const cases = [
      ['Refuse my key', 401, 'The model service refused the key (HTTP 401).'],
      ['Ask an unknown model', 404, 'The model service does not know this model (HTTP 404).'],
      ['Hit the limit', 429, 'The model service’s limit was reached (HTTP 429).'],
      ['Reach nobody', null, 'The model service could not be reached.'],
    ];
    for (const [text, status, what] of cases) {
      await openChat(text);
      const use = status ? model : unreachable;
      await page.getByTestId('model-picker').click();
      await page.locator(`[role="listbox"] [role="option"][data-value="${use.id}"]`).click();
      if (status) s.server.fail(new RegExp(`^${text}$`), `scripted refusal ${status}`, { status });
      await sendText(page, text);
      const failure = question().getByTestId('turn-failure');
      await failure.getByTestId('turn-error').waitFor({ timeout: 30000 });
      assert.match(await failure.locator('.what').innerText(), new RegExp('^' + what.replace(/[().]/g, '\\$&')), text);
      assert.match(await failure.locator('.detail').innerText(), status ? new RegExp(`${status}.*scripted refusal`) : /error sending request/, text);
      // Under the name of who was asked, on the reply's side of the row.
      assert.equal(await failure.getByTestId('reply-author').innerText(), use.name, text);
      const [box, bubble] = [await failure.boundingBox(), await question().locator('.bubble').boundingBox()];
      assert.ok(box.x < bubble.x - 100, `the failure starts at ${box.x}, the question at ${bubble.x}`);
    }
    assert.deepEqual(await axeViolations(page, null), []);
    await page.getByTestId('model-picker').click();
    await page.locator(`[role="listbox"] [role="option"][data-value="${model.id}"]`).click();
  });

  test('the people of a chat close on a click outside and on Esc, and a removal can be undone', async () => {
    await openChat('People chat');
    await sendText(page, 'Hello people');
    await settledReplies(page, 1);
    const open = async () => {
      await page.getByTestId('participants').click();
      await page.getByTestId('participant-list').waitFor();
    };
    const closed = () => page.getByTestId('participant-list').waitFor({ state: 'detached', timeout: 5000 });
    await open();
    await page.getByTestId('chat-title').click();
    await closed();
    await open();
    await page.keyboard.press('Escape');
    await closed();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'participants');

    await open();
    const list = page.getByTestId('participant-list');
    const models = list.locator('[data-testid="participant"][data-type="model"]');
    assert.equal(await models.count(), 1);
    await models.first().getByTestId('participant-remove').click();
    await list.getByTestId('participant-undo').waitFor();
    assert.equal(await models.count(), 0);
    await list.getByTestId('participant-undo').click();
    await models.first().waitFor();
    // The last one gone, the list still closes.
    await models.first().getByTestId('participant-remove').click();
    await list.getByTestId('participant-undo').waitFor();
    await page.keyboard.press('Escape');
    await closed();
  });

  test('a code block that scrolls sideways takes the keyboard focus, in both themes', async () => {
    await openChat('Code chat');
    s.server.answer(/^Long code$/, '```text\n' + 'x'.repeat(600) + '\n```\n');
    await sendText(page, 'Long code');
    await settledReplies(page, 1);
    await reply().locator('pre').waitFor();
    assert.deepEqual(await axeViolations(page, ['scrollable-region-focusable']), []);
    const dark = await openPage(s.browser, page.url(), { colorScheme: 'dark' });
    try {
      await dark.page.getByTestId('conversation').filter({ hasText: 'Code chat' }).locator('.title').click();
      await dark.page.locator('[data-testid="message"][data-role="assistant"] pre').waitFor({ timeout: 10000 });
      assert.deepEqual(await axeViolations(dark.page, null), []);
    } finally {
      await dark.context.close();
    }
  });

  test("the chat's menu renames the chat in its header and deletes it, as the chat list does", async () => {
    const c = await openChat('Menu chat');
    const menuItems = async () => {
      await page.getByTestId('chat-menu').click();
      return page.getByRole('menuitem').allInnerTexts();
    };
    assert.deepEqual((await menuItems()).map((t) => t.trim()), ['Rename', 'Clear conversation', 'Delete chat']);
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    const field = page.getByTestId('chat-title-input');
    // The field has the focus with its text chosen: typing replaces the title.
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'chat-title-input');
    await page.keyboard.type('Renamed chat');
    await page.keyboard.press('Enter');
    await page.getByTestId('chat-title').getByText('Renamed chat').waitFor();
    await page.locator(`[data-testid="conversation"][data-id="${c.id}"] .title`, { hasText: 'Renamed chat' }).waitFor();
    assert.equal((await ipc(s.program, 'get_conversation', { id: c.id })).title, 'Renamed chat');
    // Esc leaves the title as it was.
    await menuItems();
    await page.getByRole('menuitem', { name: 'Rename' }).click();
    await field.fill('Not this');
    await field.press('Escape');
    await page.getByTestId('chat-title').getByText('Renamed chat').waitFor();

    await menuItems();
    await page.getByRole('menuitem', { name: 'Delete chat' }).click();
    await page.getByRole('dialog', { name: /Delete/ }).waitFor();
    await page.getByTestId('confirm-ok').click();
    await page.locator(`[data-testid="conversation"][data-id="${c.id}"]`).waitFor({ state: 'detached' });
    await page.getByTestId('chat-title').getByText('New chat').waitFor();
    await page.getByTestId('undo-delete').click();
    await page.getByTestId('chat-title').getByText('Renamed chat').waitFor();
  });

  test('a KPI card reads at full contrast in the light theme, its rising and falling figures too', async () => {
    await openChat('Numbers chat');
    s.server.answer(/^The numbers$/, KPI);
    await sendText(page, 'The numbers');
    await settledReplies(page, 1);
    await reply().locator('.qm-stat-change[data-trend="up"]').waitFor();
    assert.deepEqual(await axeViolations(page, ['color-contrast']), []);
  });

  // Following a reply as it grows reads the list's sizes where the page has just laid it out: in
  // a resize observer's round, or a scroll event. Read anywhere else while the rows have just been
  // moved and sized (right after the virtual list's change, say), each read lays the page out once
  // more, in every frame of a streamed answer. The chat is taller than the view, so that only a
  // list that scrolls as the reply grows keeps the reply's end in view.
  test('a reader at the end follows a growing reply, reading and moving the list only where the page has laid it out', async () => {
    await page.addInitScript(() => {
      let inRound = 0;
      // The scroll event's handlers (the virtual list's and the list's own).
      const listen = EventTarget.prototype.addEventListener;
      EventTarget.prototype.addEventListener = function (type, handler, options) {
        if (type !== 'scroll' || typeof handler !== 'function') return listen.call(this, type, handler, options);
        return listen.call(this, type, function (...args) {
          inRound++;
          try {
            return handler.apply(this, args);
          } finally {
            inRound--;
          }
        }, options);
      };
      const Observer = window.ResizeObserver;
      window.ResizeObserver = class extends Observer {
        constructor(callback) {
          super((entries, observer) => {
            inRound++;
            try {
              callback(entries, observer);
            } finally {
              inRound--;
            }
          });
        }
      };
      const height = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight');
      Object.defineProperty(Element.prototype, 'scrollHeight', {
        configurable: true,
        get() {
          const reads = window.__listReads;
          if (reads && this.getAttribute('data-testid') === 'messages') reads[inRound > 0 ? 'inRound' : 'elsewhere']++;
          return height.get.call(this);
        },
      });
      // And the moves of the view to the list's end: written after the round, a move makes the
      // page lay the list out again at once.
      const top = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop');
      Object.defineProperty(Element.prototype, 'scrollTop', {
        configurable: true,
        get() {
          return top.get.call(this);
        },
        set(value) {
          const moves = window.__listMoves;
          if (moves && this.getAttribute('data-testid') === 'messages') moves[inRound > 0 ? 'inRound' : 'elsewhere']++;
          top.set.call(this, value);
        },
      });
    });
    await openChat('Growing chat');
    // Narrow, so that each few words make the reply a line taller.
    const size = page.viewportSize();
    await page.setViewportSize({ width: 700, height: 600 });
    try {
      // A question of many lines fills the view before its answer starts.
      await sendText(page, ['Please be slow.', ...Array.from({ length: 40 }, (_, n) => `Line ${n} of a long question.`)].join('\n\n'));
      const live = page.getByTestId('live-reply');
      await live.getByText('word3').waitFor({ timeout: 30000 });
      const before = (await live.boundingBox()).height;
      // Where the reply's end stands against the list's visible box, and how far the list is
      // scrolled from its end, read in the page's frames as the reply grows.
      await page.evaluate(() => {
        window.__listReads = { inRound: 0, elsewhere: 0 };
        window.__listMoves = { inRound: 0, elsewhere: 0 };
        const seen = (window.__endSeen = { frames: 0, worst: 0, tall: false });
        const look = () => {
          if (!window.__endSeen) return;
          const list = document.querySelector('[data-testid="messages"]');
          const end = document.querySelector('[data-testid="live-reply"]')?.getBoundingClientRect();
          const view = list.getBoundingClientRect();
          if (end) {
            seen.frames++;
            seen.worst = Math.max(seen.worst, end.bottom - view.bottom);
            // (The rows' box, not the list's scroll height, whose reads are counted.)
            seen.tall ||= list.firstElementChild.getBoundingClientRect().height > view.height + 200;
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      });
      await live.getByText('word60').waitFor({ timeout: 30000 });
      const reads = await page.evaluate(() => window.__listReads);
      const moves = await page.evaluate(() => window.__listMoves);
      const seen = await page.evaluate(() => window.__endSeen);
      await page.evaluate(() => (window.__listReads = window.__listMoves = window.__endSeen = null));
      const grown = (await live.boundingBox()).height;
      assert.ok(grown > before + 40, `the reply grew from ${before} to ${grown} px`);
      assert.ok(seen.tall && seen.frames > 10, `the chat is taller than its view: ${JSON.stringify(seen)}`);
      // The reply's end lies in the view in every frame drawn (at its bottom edge, or above it).
      assert.ok(seen.worst <= 1, `the reply's end went ${seen.worst} px below the view`);
      assert.equal(reads.elsewhere, 0, `reads of the list's height outside a resize observer's round or a scroll event: ${reads.elsewhere} of ${reads.inRound + reads.elsewhere}`);
      assert.ok(moves.inRound > 0, `the view was moved to the end as the reply grew: ${JSON.stringify(moves)}`);
      assert.equal(moves.elsewhere, 0, `moves of the view outside a resize observer's round or a scroll event: ${moves.elsewhere} of ${moves.inRound + moves.elsewhere}`);
      await page.keyboard.press('Escape');
      await live.waitFor({ state: 'detached', timeout: 30000 });
    } finally {
      await page.setViewportSize(size);
    }
  });
});
