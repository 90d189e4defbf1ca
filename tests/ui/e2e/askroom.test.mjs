// The questions the assistant asks take the room the chat has for them: at 1280×860 a card of two
// questions shows both whole, without scrolling, and at 800×600 the card, the composer and some
// of the messages still fit in the window.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ipc, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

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
