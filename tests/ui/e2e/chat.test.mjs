// The interface in a real browser against the real program and a scripted model service.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import {
  appendMessages, assistantTexts, axeViolations, ipc, onboard, openPage, pageSettled, pickModel, programPath, sendText, settledReplies,
  shot, startProgram,
} from './index.mjs';
import { session, skip } from './session.mjs';

const s = session();

describe('the built page', () => {
  test('loads only files of its own: no inline script, nothing from another origin', () => {
    const html = readFileSync(join(dirname(programPath), 'ui-dist/index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.ok(scripts.length >= 2, html);
    for (const [, attrs, body] of scripts) {
      assert.match(attrs, /\bsrc="\/[^/]/, attrs);
      assert.equal(body.trim(), '');
    }
    assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//);
    // The saved theme is applied by the first script, before the bundle.
    assert.ok(html.indexOf('/theme-init.js') < html.indexOf('type="module"'));
  });
});

describe('first run', { skip }, () => {
  test('an empty profile is onboarded and gets a first streamed answer', async () => {
    const { page, context, problems } = await openPage(s.browser, s.program.url);
    try {
      await page.getByTestId('onboarding').waitFor();
      await shot(page, 'onboarding');
      await onboard(page, s.server.baseUrl);
      // The model was saved and is offered.
      assert.match(await page.getByTestId('model-picker').innerText(), /scripted-model|Scripted/i);
      await sendText(page, 'Say hello');
      const reply = page.locator('[data-testid="message"][data-role="assistant"]').last();
      await reply.waitFor({ timeout: 30000 });
      assert.match(await reply.innerText(), /Hello from the scripted model, answer \d+\./);
      // The user's text went to the model, and the conversation is listed.
      assert.ok(s.server.requests.some((r) => r.text === 'Say hello'));
      // The untitled conversation is titled by the back end once answered.
      await page.getByTestId('chat-title').getByText('Scripted chat title').waitFor({ timeout: 30000 });
      assert.match(await page.getByTestId('conversation').first().innerText(), /Scripted chat title/);
      // The page never got the key back in the clear.
      const html = await page.content();
      assert.ok(!html.includes('sk-test-key-0123456789'));
      await shot(page, 'first-answer');
      // The interface keeps its own daily log in the logs folder.
      const logs = join(s.program.appData, 'logs');
      const name = readdirSync(logs).find((f) => /^quillmere-frontend-\d{4}-\d{2}-\d{2}\.log$/.test(f));
      assert.ok(name, readdirSync(logs).join(', '));
      assert.match(readFileSync(join(logs, name), 'utf8'), /INFO  interface started/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

/**
 * The program as the first run leaves it, onboarded with an answered chat: gone through here when
 * that test did not run first.
 */
async function afterFirstRun() {
  if ((await ipc(s.program, 'list_conversations')).length) return;
  const { page, context } = await openPage(s.browser, s.program.url);
  try {
    await page.getByTestId('onboarding').waitFor();
    await onboard(page, s.server.baseUrl);
    await sendText(page, 'Say hello');
    await settledReplies(page, 1);
  } finally {
    await context.close();
  }
}

const reply = (page) => page.locator('[data-testid="message"][data-role="assistant"]');
const userMsg = (page) => page.locator('[data-testid="message"][data-role="user"]');

/** A new chat with one answered message; the page is left in it. */
async function freshChat(page, text) {
  await page.keyboard.press('Control+n');
  const before = await reply(page).count();
  await sendText(page, text);
  await page.waitForFunction(
    (n) => document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length > n &&
      !document.querySelector('[data-testid="live-reply"]'), before, { timeout: 30000 });
}

describe('the chat', { skip }, () => {
  let page, context, problems;
  before(async () => {
    if (skip) return;
    await afterFirstRun();
    ({ page, context, problems } = await openPage(s.browser, s.program.url));
    await page.getByTestId('frame').waitFor();
  });
  after(async () => {
    await context?.close();
  });

  test('stop ends a streaming answer and keeps what came', async () => {
    await page.keyboard.press('Control+n');
    await sendText(page, 'Please be slow');
    const live = page.getByTestId('live-reply');
    await live.getByText('word3').waitFor({ timeout: 30000 });
    // While it runs the actions its guard refuses are off.
    assert.equal(await page.getByTestId('send').count(), 0);
    await page.keyboard.press('Escape');
    await live.waitFor({ state: 'detached', timeout: 30000 });
    await reply(page).last().getByText(/word3/).waitFor();
    const text = (await assistantTexts(page)).join('\n');
    assert.match(text, /word0 word1 word2 word3/);
    assert.doesNotMatch(text, /word599/);
    await page.getByTestId('composer').fill('x');
    assert.equal(await page.getByTestId('send').isEnabled(), true);
    await page.getByTestId('composer').fill('');
  });

  for (const ask of ['Answer steady', 'Reason steady']) {
    test(`an answer saved as it ends keeps what was drawn while it streamed (${ask})`, async () => {
      await page.keyboard.press('Control+n');
      // Marks on the elements drawn while the answer streams (the reply, its text, and the text's
      // first paragraph, done once the second began): a reply drawn again once saved has none.
      // Made as the page draws the second paragraph, which stays live only a moment.
      await page.evaluate(() => {
        window.__markedLive = false;
        const seen = new MutationObserver(() => {
          const reply = document.querySelector('[data-testid="live-reply"]');
          const done = [...(reply?.querySelectorAll('.markdown p') ?? [])].find((p) => p.textContent.includes('step12'));
          if (!done || !reply.textContent.includes('step13')) return;
          seen.disconnect();
          reply.qmDrawnLive = true;
          reply.querySelector('.markdown').qmDrawnLive = true;
          done.qmDrawnLive = true;
          window.__markedLive = true;
        });
        seen.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await sendText(page, ask);
      const live = page.getByTestId('live-reply');
      await page.waitForFunction(() => window.__markedLive, null, { timeout: 30000 });
      // The saved reply's steps are read after it shows; they change nothing drawn.
      const stepsRead = page.waitForResponse((r) => r.url().includes('/ipc/get_message_resources_batch'), { timeout: 30000 });
      await live.waitFor({ state: 'detached', timeout: 30000 });
      const saved = reply(page).last();
      await saved.getByText(/step24/).waitFor();
      await (await stepsRead).finished();
      await pageSettled(page);
      const kept = await saved.evaluate((el) => ({
        article: el.qmDrawnLive === true,
        text: el.querySelector('.markdown')?.qmDrawnLive === true,
        paragraph: [...el.querySelectorAll('.markdown p')].find((p) => p.textContent.includes('step12'))?.qmDrawnLive === true,
        reasoning: !!el.querySelector('[data-testid="reasoning"]'),
      }));
      assert.deepEqual(kept, { article: true, text: true, paragraph: true, reasoning: ask.startsWith('Reason') });
      assert.match(await saved.innerText(), /step0 step1 [\s\S]*step12\s+step13 [\s\S]*step24/);
    });
  }

  test('regenerate answers again as a sibling, and the switcher moves between them', async () => {
    await freshChat(page, 'Say hello');
    const first = (await reply(page).last().innerText()).match(/answer (\d+)/)[1];
    await reply(page).last().hover();
    await reply(page).last().getByTestId('regenerate').click();
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')]
        .some((e) => /answer \d+/.test(e.textContent) && !e.textContent.includes(`answer ${n}.`)) &&
        !document.querySelector('[data-testid="live-reply"]'), first, { timeout: 30000 });
    const last = reply(page).last();
    await last.getByTestId('sibling-position').getByText('2/2').waitFor();
    assert.doesNotMatch(await last.innerText(), new RegExp(`answer ${first}\\.`));
    await last.getByRole('button', { name: 'Previous version' }).click();
    await reply(page).last().getByTestId('sibling-position').getByText('1/2').waitFor();
    assert.match(await reply(page).last().innerText(), new RegExp(`answer ${first}\\.`));
  });

  test('an edited message is sent as a new branch, and both branches stay reachable', async () => {
    await freshChat(page, 'Say hello');
    const u = userMsg(page).last();
    await u.hover();
    await u.getByTestId('edit').click();
    await u.getByLabel('Edit message').fill('Say hello again');
    await u.getByTestId('edit-send').click();
    await page.waitForFunction(() => {
      const users = document.querySelectorAll('[data-testid="message"][data-role="user"]');
      return users.length && users[users.length - 1].textContent.includes('Say hello again') &&
        !document.querySelector('[data-testid="live-reply"]') &&
        document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === 1;
    }, null, { timeout: 30000 });
    assert.ok(s.server.requests.some((r) => r.text === 'Say hello again'));
    const edited = userMsg(page).last();
    await edited.getByTestId('sibling-position').getByText('2/2').waitFor();
    await edited.getByRole('button', { name: 'Previous version' }).click();
    await userMsg(page).last().getByTestId('sibling-position').getByText('1/2').waitFor();
    assert.match(await userMsg(page).last().innerText(), /^Say hello\s/);
    assert.equal(await reply(page).count(), 1);
  });

  test('reasoning streamed apart and reasoning in thinking tags both show as reasoning', async () => {
    await freshChat(page, 'Think about it');
    const r = reply(page).last();
    assert.match(await r.getByTestId('reasoning').innerText({ timeout: 5000 }).catch(async () => {
      await r.getByTestId('reasoning').locator('summary').click();
      return r.getByTestId('reasoning').innerText();
    }), /Reasoning/);
    await r.getByTestId('reasoning').locator('summary').click();
    // An opened block draws its text through the answer's renderer, a frame or so later.
    await r.getByTestId('reasoning').getByText('Let me consider the question.', { exact: false }).waitFor();
    assert.match(await r.getByTestId('reasoning').innerText(), /Let me consider the question\./);
    assert.match(await r.innerText(), /The answer after thinking\./);
    await shot(page, 'chat-reasoning');

    // While the tag is open its text is reasoning, never answer text: read in each state the
    // reply is drawn in, as the open tag lasts only a moment.
    await page.keyboard.press('Control+n');
    await page.evaluate(() => {
      const seen = (window.__tagged = { thinking: 0, earlyAnswer: 0, tag: 0, planAsAnswer: 0 });
      new MutationObserver(() => {
        const live = document.querySelector('[data-testid="live-reply"]');
        if (!live) return;
        // (The reasoning's own text is drawn as an answer's is, inside its block.)
        const answer = [...live.querySelectorAll('.markdown')].filter((m) => !m.closest('[data-testid="reasoning"]'));
        const thinking = !!live.querySelector('[data-testid="reasoning"]')?.textContent.includes('Thinking…');
        seen.thinking += thinking;
        // Answer text before the tag closed: any but the answer's own.
        seen.earlyAnswer += thinking && answer.length > 0 && !answer.some((m) => m.textContent.includes('Visible answer'));
        seen.tag += live.textContent.includes('<think>');
        seen.planAsAnswer += answer.some((m) => m.textContent.includes('hidden plan'));
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    await sendText(page, 'Answer tagged');
    const live = page.getByTestId('live-reply');
    await live.getByTestId('reasoning').getByText('Thinking…').waitFor({ timeout: 30000 });
    await live.waitFor({ state: 'detached', timeout: 30000 });
    const tagged = await page.evaluate(() => window.__tagged);
    assert.ok(tagged.thinking > 0, JSON.stringify(tagged));
    assert.deepEqual({ ...tagged, thinking: 0 }, { thinking: 0, earlyAnswer: 0, tag: 0, planAsAnswer: 0 });
    const t = reply(page).last();
    await t.getByTestId('reasoning').locator('summary').click();
    await t.getByTestId('reasoning').getByText('hidden plan', { exact: false }).waitFor();
    assert.match(await t.getByTestId('reasoning').innerText(), /hidden plan/);
    const body = await t.locator('.markdown:not([data-testid="reasoning"] *)').allInnerTexts();
    assert.deepEqual(body, ['Visible answer.']);
  });

  test('search finds messages 300 ms after typing and opens their conversation', async () => {
    await freshChat(page, 'Remember the word pineapple');
    await page.keyboard.press('Control+n');
    await page.keyboard.press('Control+k');
    const input = page.getByTestId('search-input');
    await input.fill('  pineapple  ');
    const hit = page.getByTestId('search-message').first();
    await hit.waitFor({ timeout: 10000 });
    assert.equal((await hit.locator('mark').first().innerText()).toLowerCase(), 'pineapple');
    await hit.click();
    await userMsg(page).getByText('Remember the word pineapple').waitFor();
    assert.equal(await page.getByTestId('search-dialog').count(), 0);
    await shot(page, 'chat-light');
    assert.deepEqual(problems, []);
  });

  test('an empty composer recalls earlier inputs with the up arrow, newest first', async () => {
    // The two inputs last sent, as the tests above send them.
    for (const content of ['Answer tagged', 'Remember the word pineapple']) await ipc(s.program, 'add_prompt_history_entry', { content });
    await page.keyboard.press('Control+n');
    const composer = page.getByTestId('composer');
    await composer.focus();
    const shows = (text) => page.waitForFunction(
      (t) => document.querySelector('[data-testid="composer"]').value === t, text, { timeout: 5000 });
    await composer.press('ArrowUp');
    await shows('Remember the word pineapple');
    await composer.press('ArrowUp');
    await shows('Answer tagged');
    await composer.press('ArrowDown');
    await shows('Remember the word pineapple');
    await composer.fill('');
  });

  test('every control of the chat has a name', async () => {
    await page.locator('[data-testid="conversation"] .title').first().click();
    const u = userMsg(page).first();
    await u.hover();
    assert.deepEqual(await axeViolations(page, ['button-name', 'label', 'select-name', 'link-name']), []);
  });

  test('a chat forked from a message holds the branch up to it, and is renamed from the list', async () => {
    await freshChat(page, 'Say hello');
    await sendText(page, 'And more');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === 2 &&
      !document.querySelector('[data-testid="live-reply"]'), null, { timeout: 30000 });
    const from = reply(page).first();
    await from.hover();
    await from.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Fork from here' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="message"]').length === 2, null, { timeout: 10000 });
    assert.match(await userMsg(page).first().innerText(), /Say hello/);
    assert.equal(await userMsg(page).getByText('And more').count(), 0);
    // The fork is the chosen conversation, at the top of the list.
    const top = page.getByTestId('conversation').first();
    assert.equal(await top.evaluate((e) => e.querySelector('[aria-current="true"]') !== null), true);
    await top.hover();
    await top.getByRole('button', { name: 'Rename' }).click();
    await top.getByLabel('New title').fill('My fork');
    await top.getByLabel('New title').press('Enter');
    await page.getByTestId('chat-title').getByText('My fork').waitFor();
    const listed = await ipc(s.program, 'list_conversations');
    assert.ok(listed.some((c) => c.title === 'My fork'));
  });

  test('delete from here removes a message and all after it', async () => {
    await freshChat(page, 'Say hello');
    await sendText(page, 'Second turn');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === 2 &&
      !document.querySelector('[data-testid="live-reply"]'), null, { timeout: 30000 });
    const id = await page.evaluate(() => {
      const active = document.querySelector('[data-testid="conversation"] [aria-current="true"]');
      return active.closest('[data-testid="conversation"]').dataset.id;
    });
    const second = userMsg(page).last();
    await second.hover();
    await second.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Delete from here' }).click();
    // The page asks in a dialog of its own, with the safe answer focused.
    const ask = page.getByRole('dialog', { name: 'Delete this message?' });
    await ask.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'confirm-cancel');
    await ask.getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="message"]').length === 2, null, { timeout: 10000 });
    const left = await ipc(s.program, 'list_messages_by_conversation', { conversationId: id });
    assert.deepEqual(left.map((m) => m.sender_type), ['user', 'model']);
    assert.equal(left[0].content, 'Say hello');
  });

  test("a chat's own settings reach the model with the next message", async () => {
    await freshChat(page, 'Say hello');
    await page.getByTestId('open-settings').click();
    const form = page.getByTestId('chat-settings');
    await form.getByLabel('Model parameters').selectOption('custom');
    await form.getByLabel('Temperature').fill('0.25');
    await form.getByTestId('system-mode').selectOption('custom');
    await form.getByTestId('system-text').fill('Answer like a ship captain.');
    await form.getByLabel('Context message count').fill('1');
    await shot(page, 'chat-settings');
    await form.getByTestId('save-settings').click();
    await form.waitFor({ state: 'detached' });
    const seen = s.server.requests.length;
    await sendText(page, 'Second question');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === 2 &&
      !document.querySelector('[data-testid="live-reply"]'), null, { timeout: 30000 });
    const req = s.server.requests.slice(seen).find((r) => r.text === 'Second question');
    assert.ok(req, 'the message reached the model');
    const system = req.body.messages.filter((m) => m.role === 'system').map((m) => JSON.stringify(m.content)).join('\n');
    assert.match(system, /Answer like a ship captain\./);
    assert.equal(req.body.temperature, 0.25);
    // One earlier message at most goes with it: the first question is left out.
    const users = req.body.messages.filter((m) => m.role === 'user').map((m) => JSON.stringify(m.content));
    assert.ok(!users.some((u) => u.includes('Say hello')), users.join(' | '));
  });

  test('deleting a conversation whose answer streams drops that answer', async () => {
    await page.keyboard.press('Control+n');
    await sendText(page, 'Please be slow again');
    const live = page.getByTestId('live-reply');
    await live.getByText('word2').waitFor({ timeout: 30000 });
    const item = page.locator('[data-testid="conversation"] li, [data-testid="conversation"]').first();
    await item.hover();
    await item.getByRole('button', { name: 'Delete' }).click();
    await page.getByTestId('confirm-ok').click();
    await live.waitFor({ state: 'detached', timeout: 10000 });
    // The next chat starts with nothing left of the old one, and the composer can send.
    assert.equal(await page.locator('[data-testid="message"]').count(), 0);
    await page.getByTestId('composer').fill('x');
    assert.equal(await page.getByTestId('send').isEnabled(), true);
    await page.getByTestId('composer').fill('');
  });

  test('an answer streaming past the bottom of the view stays in view in every frame', async () => {
    // A narrow, low window, so that the answer wraps a line every few words and soon outgrows
    // the view.
    const size = page.viewportSize();
    await page.setViewportSize({ width: 640, height: 440 });
    try {
      await page.keyboard.press('Control+n');
      await sendText(page, 'Please be slow');
      const live = page.getByTestId('live-reply');
      await live.getByText('word20').waitFor({ timeout: 30000 });
      // After each frame is drawn: the end of the answer inside the view, for two seconds of words.
      const frames = await page.evaluate(() => new Promise((resolve) => {
        const seen = [];
        const next = () => requestAnimationFrame(() => setTimeout(() => {
          const list = document.querySelector('[data-testid="messages"]');
          const reply = list.querySelector('[data-testid="live-reply"]');
          if (reply) {
            seen.push({
              below: Math.round(reply.getBoundingClientRect().bottom - list.getBoundingClientRect().bottom),
              scrolls: list.scrollHeight > list.clientHeight,
            });
          }
          if (seen.length < 120 && reply) next();
          else resolve(seen);
        }));
        next();
      }));
      assert.equal(frames.length, 120, 'the answer ended early');
      assert.ok(frames.some((f) => f.scrolls), 'the answer never outgrew the view');
      const late = frames.filter((f) => f.below > 1);
      assert.equal(late.length, 0, `frames with the answer's end below the view by ${late.map((f) => f.below).join(', ')} px`);
    } finally {
      // Stopped whatever was asserted, so that the next test starts with nothing streaming.
      if (await page.getByTestId('live-reply').count()) {
        await page.keyboard.press('Escape');
        await page.getByTestId('live-reply').waitFor({ state: 'detached', timeout: 30000 });
      }
      await page.setViewportSize(size);
    }
  });

  const activeChat = () => page.evaluate(() => document.querySelector('[data-testid="conversation"].active')?.dataset.id ?? null);
  test('a reload opens the chat that was open, and New chat once that chat is gone', async () => {
    await freshChat(page, 'Hello there');
    const chatId = await activeChat();
    assert.ok(chatId);
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.waitForFunction((id) => document.querySelector('[data-testid="conversation"].active')?.dataset.id === id, chatId);
    await page.locator('[data-testid="message"][data-role="assistant"]').first().waitFor();

    await ipc(s.program, 'delete_conversation', { id: chatId });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('composer').waitFor();
    assert.equal(await activeChat(), null);
    assert.equal(await page.locator('[data-testid="message"]').count(), 0);
  });

  test('a send the back end refuses shows its text where the user typed and keeps the text', async () => {
    const models = await ipc(s.program, 'list_all_models');
    const live = models.filter((m) => !m.is_deleted);
    const spare = await ipc(s.program, 'create_model', { req: { name: 'Spare model', provider_id: live[0].provider_id,
      model_id: 'spare-model' } });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    // The chat answers with its own model: the spare is picked in it, then deleted behind the page.
    await page.locator('[data-testid="conversation"] .title').first().click();
    await page.locator('[data-testid="message"]').first().waitFor();
    await pickModel(page, spare.id);
    await ipc(s.program, 'delete_model', { id: spare.id });
    const before = await page.locator('[data-testid="message"]').count();
    await sendText(page, 'Refuse me');
    const error = page.getByTestId('send-error');
    await error.waitFor({ timeout: 10000 });
    assert.equal(await error.innerText(), 'Model not found');
    assert.equal(await page.getByTestId('composer').inputValue(), 'Refuse me');
    assert.equal(await page.getByTestId('live-reply').count(), 0);
    assert.equal(await page.locator('[data-testid="message"]').count(), before);
    await page.getByTestId('composer').fill('');
  });

  test('a conversation of 10,000 messages opens at its end and pages older ones in on scroll', async () => {
    const c = await ipc(s.program, 'create_conversation', { req: { title: 'Long one' } });
    const N = 10000;
    // One branch of N messages, each at the tip of the one before, written into the database
    // while the program is down (made one by one through the bridge, they take minutes).
    await page.goto('about:blank');
    await s.program.restart(() => appendMessages(s.program.database, c.id,
      Array.from({ length: N }, (_, n) => `message ${n}`)));
    const tail = await ipc(s.program, 'list_messages_by_conversation', { conversationId: c.id, limit: 1 });
    assert.equal(tail[0].content, `message ${N - 1}`);
    await page.goto(s.program.url);
    await page.waitForSelector('html[data-ready="true"]');
    // The first frame that shows any of it shows its end, the newest message in view: not its
    // oldest rows first and the newest after a scroll.
    const first = await page.evaluate((newest) => {
      const row = [...document.querySelectorAll('[data-testid="conversation"]')].find((e) => e.textContent.includes('Long one'));
      row.querySelector('.title').click();
      return new Promise((resolve) => {
        const check = () => {
          const list = document.querySelector('[data-testid="messages"]');
          const shown = [...list.querySelectorAll('[data-testid="message"]')];
          if (!shown.length) return requestAnimationFrame(check);
          const view = list.getBoundingClientRect();
          const box = shown.find((m) => m.textContent.includes(newest))?.getBoundingClientRect();
          resolve({ first: shown[0].textContent.match(/message \d+/)?.[0], newestInView: !!box && box.top < view.bottom && box.bottom > view.top });
        };
        requestAnimationFrame(check);
      });
    }, tail[0].content);
    assert.ok(first.newestInView, `the first frame shows ${first.first} and on, the newest not in view`);
    await page.locator('[data-testid="message"]', { hasText: tail[0].content }).waitFor({ timeout: 10000 });
    // Only what is in view is in the page, not the branch.
    const shown = await page.locator('[data-testid="message"]').count();
    assert.ok(shown > 0 && shown < 60, `${shown} messages in the page`);
    const listHeight = () => page.evaluate(() => document.querySelector('[data-testid="messages"] .inner').offsetHeight);
    const before = await listHeight();
    for (let i = 0, height = before; i < 3; i++, height = await listHeight()) {
      await page.getByTestId('messages').evaluate((el) => (el.scrollTop = 0));
      // An older page goes in above.
      await page.waitForFunction((h) => document.querySelector('[data-testid="messages"] .inner').offsetHeight > h, height, { timeout: 10000 });
    }
    const after = await listHeight();
    assert.ok(after > before, `the list grew from ${before} to ${after} px`);
    assert.ok(await page.locator('[data-testid="message"]').count() < 60);
    // At the top now: the oldest page loaded so far, in order, with nothing missing or repeated.
    const numbers = (await page.locator('[data-testid="message"]').allInnerTexts())
      .map((t) => Number(t.match(/message (\d+)/)?.[1]));
    assert.ok(numbers[0] <= N - 1 - 50, `the oldest shown is message ${numbers[0]}`);
    numbers.forEach((n, i) => assert.equal(n, numbers[0] + i, numbers.join(',')));
  });
});

describe('without a system key store', { skip }, () => {
  test('the first run says keys last only for this run, and a chat still works', async () => {
    const bare = await startProgram({ mockKeyring: false });
    const { page, context, problems } = await openPage(s.browser, bare.url);
    try {
      assert.equal(await page.evaluate(() => document.documentElement.dataset.keychain), 'no');
      await page.getByTestId('onboarding').getByText(/kept only until the program ends/).waitFor();
      await onboard(page, s.server.baseUrl);
      await page.getByTestId('keychain-warning').waitFor();
      await sendText(page, 'Say hello');
      await reply(page).last().getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await bare.stop();
    }
  });
});

describe('a keyless server', { skip }, () => {
  test('is onboarded with the key left blank, and its chat sends no credential header', async () => {
    const bare = await startProgram();
    const { page, context, problems } = await openPage(s.browser, bare.url);
    try {
      await page.getByTestId('provider-type').selectOption('openai');
      await page.getByTestId('api-key-error').getByText('This service needs an API key.').waitFor();
      assert.equal(await page.getByTestId('list-models').isDisabled(), true);
      await page.getByTestId('provider-type').selectOption('custom_openai');
      assert.equal(await page.getByTestId('api-key-error').count(), 0);
      await page.getByTestId('api-style').selectOption('chat_completions');
      await page.getByTestId('base-url').fill(s.server.baseUrl);
      await page.getByTestId('list-models').click();
      await page.getByTestId('model-list').getByText('scripted-model').first().waitFor();
      const from = s.server.requests.length;
      await page.getByTestId('save-provider').click();
      await page.getByTestId('frame').waitFor({ timeout: 30000 });
      await sendText(page, 'Say hello without a key');
      await reply(page).last().getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
      const sent = s.server.requests.slice(from);
      assert.ok(sent.some((r) => r.text === 'Say hello without a key'));
      for (const r of sent) assert.equal(r.headers.authorization, undefined, r.text);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await bare.stop();
    }
  });
});

describe('the theme', { skip }, () => {
  test('a chosen theme holds from the first frame of the next load', async () => {
    await afterFirstRun();
    const { page, context, problems } = await openPage(s.browser, s.program.url, { colorScheme: 'light' });
    try {
      await page.getByTestId('frame').waitFor();
      await page.getByTestId('theme').selectOption('dark');
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
      // What the first frame shows, before the interface's own code has run.
      await page.addInitScript(() => {
        requestAnimationFrame(() => {
          window.__firstFrame = {
            theme: document.documentElement.dataset.theme,
            bg: getComputedStyle(document.body ?? document.documentElement).backgroundColor,
            splash: !!document.querySelector('[data-testid="splash"]'),
          };
        });
      });
      await page.reload();
      await page.waitForSelector('html[data-ready="true"]');
      const first = await page.evaluate(() => window.__firstFrame);
      assert.equal(first.theme, 'dark');
      assert.equal(first.bg, 'rgb(23, 24, 27)');
      await page.getByTestId('frame').waitFor();
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(23, 24, 27)');
      await page.locator('[data-testid="conversation"] .title').filter({ hasText: /./ }).first().click();
      await page.locator('[data-testid="message"]').first().waitFor();
      await shot(page, 'chat-dark');
      await page.getByTestId('theme').selectOption('light');
      await page.reload();
      await page.waitForSelector('html[data-ready="true"]');
      assert.equal(await page.evaluate(() => window.__firstFrame.bg), 'rgb(255, 255, 255)');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
