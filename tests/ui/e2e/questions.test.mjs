// The questions the assistant asks, in a real browser against the real program: the card takes
// the room the chat has for it (at 1280×860 a card of two questions shows both whole, without
// scrolling, and at 800×600 the card, the composer and some of the messages still fit in the
// window), keeps its actions in sight with a cue for questions further down, and a dismissed
// question reads as dismissed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { axeBothThemes, ipc, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let program, server, page;

before(async () => {
  if (skip) return;
  await s.ready;
  ({ program, server, page } = s);
});

const QUESTIONS = [
  { id: 'colour', header: 'Colour', question: 'Which colour should the chart use?', options: [
    { label: 'Red' }, { label: 'Blue', description: 'Calm', recommended: true }, { label: 'Green' },
  ] },
  { id: 'scale', header: 'Scale', question: 'Which scale should its axis have?', options: [
    { label: 'Linear' }, { label: 'Logarithmic' }, { label: 'Square root' },
  ] },
];

/** Where the card, its questions, its foot, the composer and the messages are drawn. */
function layout(page) {
  return page.evaluate(() => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: r.height };
    };
    const stack = document.querySelector('[data-testid="card-stack"]');
    return {
      window: innerHeight,
      stack: { ...rect(stack), scrollTop: stack.scrollTop, scrolls: stack.scrollHeight > stack.clientHeight + 1 },
      questions: [...document.querySelectorAll('[data-testid="ask-question"]')].map(rect),
      foot: rect(document.querySelector('[data-testid="ask-foot"]')),
      more: !!document.querySelector('[data-testid="ask-more"]'),
      composer: rect(document.querySelector('[data-testid="composer"]')),
      messages: rect(document.querySelector('[data-testid="messages"]')),
    };
  });
}

describe('the room for questions', { skip }, () => {
  test('a card of two questions shows both at 1280×860 and still fits at 800×600', async () => {
    await s.ready;
    const { page } = s;
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'Questions with room' } });
    await ipc(s.program, 'update_conversation_settings', { conversationId: c.id,
      req: { enabled_mcp_server_ids: ['builtin-ask-user'], permission_mode: 'ask' } });
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation').filter({ hasText: 'Questions with room' }).locator('.title').click();
    s.server.toolTurn(/^Ask two things$/, [[{ name: 'ask_user', args: { questions: QUESTIONS } }]]);
    await sendText(page, 'Ask two things');
    await page.getByTestId('ask-user-card').waitFor({ timeout: 30000 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

    const wide = await layout(page);
    await shot(page, 'ask-room-1280x860');
    assert.equal(wide.questions.length, 2);
    assert.ok(!wide.stack.scrolls && !wide.more, `the card scrolls: ${JSON.stringify(wide)}`);
    for (const q of wide.questions) {
      assert.ok(q.top >= wide.stack.top && q.bottom <= wide.foot.top + 1, `a question is cut off: ${JSON.stringify(wide)}`);
    }
    assert.ok(wide.composer.bottom <= wide.window, `the composer is pushed out: ${JSON.stringify(wide)}`);

    await page.setViewportSize({ width: 800, height: 600 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const small = await layout(page);
    await shot(page, 'ask-room-800x600');
    // The card scrolls here, with its actions in sight, and leaves the composer and some messages.
    assert.ok(small.foot.bottom <= small.stack.bottom + 1 && small.stack.bottom <= small.composer.top, `the actions are out of sight: ${JSON.stringify(small)}`);
    assert.ok(small.composer.bottom <= small.window, `the composer is pushed out: ${JSON.stringify(small)}`);
    assert.ok(small.messages.height >= 100, `no room is left for the messages: ${JSON.stringify(small)}`);
    assert.ok(small.questions[0].top < small.foot.top, `no question is in sight: ${JSON.stringify(small)}`);

    await page.getByTestId('ask-user-card').locator('[data-action="decline"]').click();
    await page.getByTestId('ask-user-card').waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1280, height: 860 });
  });
});

let chats = 0;
/** A new conversation with the question tool, opened in the page. */
async function openChat() {
  const title = `Question chat ${++chats}`;
  const c = await ipc(program, 'create_conversation', { req: { title } });
  await ipc(program, 'update_conversation_settings', {
    conversationId: c.id, req: { enabled_mcp_server_ids: ['builtin-ask-user'], permission_mode: 'ask' },
  });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
}

describe('questions to the user', { skip }, () => {
  const options = (n) => Array.from({ length: 4 }, (_, i) => ({
    label: `Choice ${n}.${i + 1}`,
    // Told at length: the first question alone is taller than the room the card has at 1280×860.
    description: `What choice ${n}.${i + 1} would mean, ` + 'told at such length that it runs over several lines of the card, '.repeat(6),
  }));
  const questions = [
    { id: 'first', question: 'Which way first?', header: 'Way', options: options(1) },
    { id: 'second', question: 'And which after that?', options: options(2) },
  ];

  /** Where the card's actions and the next question stand against the window. */
  const placeOf = () => page.evaluate(() => {
    const card = document.querySelector('[data-testid="ask-user-card"]');
    const seen = (el) => {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      return y > 0 && y < innerHeight && x > 0 && x < innerWidth && el.contains(document.elementFromPoint(x, y));
    };
    return {
      actions: ['submit', 'discuss', 'decline'].map((a) => seen(card.querySelector(`[data-action="${a}"]`))),
      secondSeen: seen(card.querySelectorAll('[data-testid="ask-question"]')[1].querySelector('textarea')),
    };
  });

  for (const [width, height, action] of [[1280, 860, 'decline'], [800, 600, 'submit']]) {
    test(`at ${width}×${height} the card's actions stay in sight, and it says a question is below`, async () => {
      await page.setViewportSize({ width, height });
      await openChat();
      const ask = `Ask two questions at ${width}`;
      server.toolTurn(new RegExp(`^${ask}$`), [[{ name: 'ask_user', args: { questions } }]]);
      await sendText(page, ask);
      const card = page.getByTestId('ask-user-card');
      await card.waitFor({ timeout: 30000 });
      const more = card.getByTestId('ask-more');
      await more.getByText('One more question below').waitFor();
      assert.deepEqual(await placeOf(), { actions: [true, true, true], secondSeen: false });
      await shot(page, `ask-card-${width}`);
      await axeBothThemes(page, `question card at ${width}`);

      // Scrolled to the second question: the cue goes, the actions are still there.
      await card.evaluate((c) => {
        for (let p = c.parentElement; p; p = p.parentElement) p.scrollTop = p.scrollHeight;
      });
      await more.waitFor({ state: 'detached' });
      assert.deepEqual(await placeOf(), { actions: [true, true, true], secondSeen: true });

      // Pressed with the mouse where they are drawn.
      await card.locator(`[data-action="${action}"]`).click();
      await card.waitFor({ state: 'detached', timeout: 30000 });
      const call = page.locator('[data-testid="message"][data-role="assistant"]').last()
        .locator('[data-testid="tool-card"][data-tool="ask_user"]');
      await call.waitFor({ timeout: 30000 });
      // What came of it, in its own word: a dismissal is not "done".
      await call.getByTestId('tool-badge').getByText(action === 'decline' ? 'dismissed' : 'done', { exact: true })
        .waitFor({ timeout: 30000 });
      if (action === 'decline') {
        await call.locator('summary').click();
        await call.getByTestId('ask-answers').getByText('Dismissed without an answer.').waitFor();
        await axeBothThemes(page, 'dismissed question');
      }
    });
  }

  after(() => page?.setViewportSize({ width: 1200, height: 800 }));
});
