// What a new user meets in the first minutes, in a real browser against the real program: a
// readable primary button under the mouse, the conversation kept in view while a card waits,
// search driven from the keyboard, the focus where the user types, a delete that asks in the page
// and can be taken back, and a composer that grows with its text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axeViolations, ipc, poll, sendText, settledReplies } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page, program, server;
// The folders the cards' commands work in, gone with the run.
const scratch = [];
function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratch.push(dir);
  return dir;
}
after(() => {
  for (const dir of scratch) rmSync(dir, { recursive: true, force: true });
});

before(async () => {
  if (skip) return;
  await s.ready;
  ({ page, program, server } = s);
});

/** Sets the theme through the sidebar's picker. */
const setTheme = (t) => page.getByTestId('theme').selectOption(t);

/** No serious or critical violation, in the light theme and the dark one. */
async function accessibleInBothThemes() {
  for (const t of ['light', 'dark']) {
    await setTheme(t);
    assert.deepEqual(await axeViolations(page, null), [], t);
  }
  await setTheme('light');
}

/** A chat made through the bridge and opened in the page. */
async function openChat(title, settings = null) {
  const c = await ipc(program, 'create_conversation', { req: { title } });
  if (settings) await ipc(program, 'update_conversation_settings', { conversationId: c.id, req: settings });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
  return c.id;
}

const settled = (n) => settledReplies(page, n);

describe('the first minutes', { skip }, () => {
  test('a primary button stays readable under the mouse in both themes', async () => {
    for (const theme of ['light', 'dark']) {
      await setTheme(theme);
      const button = page.getByTestId('new-chat');
      await button.hover();
      // The computed pair, read back as pixels so that any colour syntax counts the same.
      const ratio = await button.evaluate((b) => {
        const cs = getComputedStyle(b);
        const g = document.createElement('canvas').getContext('2d');
        const rgb = (c) => {
          g.clearRect(0, 0, 1, 1);
          g.fillStyle = c;
          g.fillRect(0, 0, 1, 1);
          return [...g.getImageData(0, 0, 1, 1).data].slice(0, 3);
        };
        const lum = ([r, gr, bl]) => {
          const ch = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
          return 0.2126 * ch(r) + 0.7152 * ch(gr) + 0.0722 * ch(bl);
        };
        const [a, bb] = [lum(rgb(cs.color)), lum(rgb(cs.backgroundColor))];
        return (Math.max(a, bb) + 0.05) / (Math.min(a, bb) + 0.05);
      });
      assert.ok(ratio >= 4.5, `${theme}: contrast ${ratio.toFixed(2)} under the mouse`);
    }
    await page.mouse.move(0, 0);
    await setTheme('light');
  });

  test('a waiting card keeps the question and the list\'s end in view, and "Jump to latest" brings the end back', async () => {
    const workspace = scratchDir('qm-firstmin-');
    const outside = scratchDir('qm-firstmin-out-');
    await openChat('Card chat', { enabled_mcp_server_ids: ['builtin-bash'], permission_mode: 'ask', working_directory: workspace });
    // Enough above the question that the list can scroll.
    server.answer(/^Tell a long story$/, Array.from({ length: 80 }, (_, i) => `Line ${i} of the story.`).join('\n\n'));
    await sendText(page, 'Tell a long story');
    await settled(1);
    server.toolTurn(/^Write the note outside$/, [[{ name: 'bash', args: { command: `echo hi > ${join(outside, 'n.txt')}` } }]]);
    await sendText(page, 'Write the note outside');
    await page.getByTestId('permission-card').first().waitFor({ timeout: 30000 });

    const list = page.getByTestId('messages');
    const view = () => list.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const users = [...el.querySelectorAll('[data-testid="message"][data-role="user"]')];
      const q = users[users.length - 1]?.getBoundingClientRect();
      return { height: el.clientHeight, fromEnd: el.scrollHeight - el.scrollTop - el.clientHeight,
        questionShown: !!q && q.top >= box.top - 1 && q.bottom <= box.bottom + 1 };
    });
    for (const [width, height] of [[1280, 860], [800, 600]]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(() => {
        const el = document.querySelector('[data-testid="messages"]');
        return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
      }, null, { timeout: 5000 }).catch(() => {});
      const v = await view();
      assert.ok(v.height >= height / 4, `${width}×${height}: the list is ${v.height}px tall`);
      assert.ok(v.fromEnd < 2, `${width}×${height}: the list stands ${v.fromEnd}px above its end`);
      assert.ok(v.questionShown, `${width}×${height}: the question is out of view`);
    }
    await accessibleInBothThemes();

    // Answered: the reply's end comes into view as the card goes.
    await page.getByTestId('permission-card').first().locator('[data-decision="deny"]').click();
    await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
      /Done after/.test([...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].at(-1)?.textContent ?? ''),
    null, { timeout: 30000 });
    // The list follows the answer to its end as it is drawn.
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-testid="messages"]');
      return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
    }, null, { timeout: 5000 }).catch(() => {});
    assert.ok((await view()).fromEnd < 2, 'the answer ends below the fold');

    // Scrolled up, the end is offered back.
    const jump = page.getByTestId('jump-to-latest');
    assert.equal(await jump.count(), 0);
    const box = await list.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -3000);
    await jump.waitFor();
    await accessibleInBothThemes();
    await jump.click();
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-testid="messages"]');
      return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
    }, null, { timeout: 5000 });
    await jump.waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1200, height: 800 });
  });

  test('a chat whose card waits for the user is marked in the list until the card is answered', async () => {
    const workspace = scratchDir('qm-firstmin-');
    const outside = scratchDir('qm-firstmin-out-');
    const id = await openChat('Waiting chat', { enabled_mcp_server_ids: ['builtin-bash'], permission_mode: 'ask', working_directory: workspace });
    const marker = page.locator(`[data-testid="conversation"][data-id="${id}"] [data-testid="conversation-waiting"]`);
    assert.equal(await marker.count(), 0);
    server.toolTurn(/^Write the waiting note$/, [[{ name: 'bash', args: { command: `echo hi > ${join(outside, 'w.txt')}` } }]]);
    await sendText(page, 'Write the waiting note');
    await page.getByTestId('permission-card').first().waitFor({ timeout: 30000 });
    // Seen from another chat, the waiting one says so, with a name a screen reader reads.
    await page.getByTestId('new-chat').click();
    await marker.waitFor({ timeout: 5000 });
    assert.equal(await marker.getAttribute('aria-label'), 'Waiting for your answer');
    await page.getByTestId('conversation').filter({ hasText: 'Waiting chat' }).locator('.title').click();
    await page.getByTestId('permission-card').first().locator('[data-decision="deny"]').click();
    await marker.waitFor({ state: 'detached', timeout: 10000 });
    await settled(1);
  });

  test('search is driven by the keyboard, stands over the settings, and shows readable excerpts', async () => {
    const chats = [];
    for (const word of ['first', 'second']) {
      chats.push(await openChat(`Flower ${word}`));
      await sendText(page, `Remember marigold ${word}`);
      await settled(1);
    }
    await page.keyboard.press('Control+k');
    const input = page.getByTestId('search-input');
    assert.match(await input.getAttribute('placeholder') + await page.getByTestId('search-dialog').innerText(), /trailing \*|with \*/);
    await input.fill('marigold');
    await page.getByTestId('search-message').nth(1).waitFor({ timeout: 10000 });
    // ↓ ↓ reaches the second message hit (the titles match no word), Enter opens its chat.
    const second = await page.getByTestId('search-message').nth(1).getAttribute('data-id');
    await input.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.querySelector('[data-testid="conversation"] [aria-current="true"]')
      ?.closest('[data-testid="conversation"]')?.dataset.id), second);
    // Enter in the field opens the first hit.
    await page.keyboard.press('Control+k');
    await input.fill('marigold');
    await page.getByTestId('search-message').first().waitFor({ timeout: 10000 });
    const first = await page.getByTestId('search-message').first().getAttribute('data-id');
    await input.press('Enter');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.querySelector('[data-testid="conversation"] [aria-current="true"]')
      ?.closest('[data-testid="conversation"]')?.dataset.id), first);
    assert.ok(chats.includes(first) && chats.includes(second));

    // A chart in the reply shows none of its source, and the reply reads as its model's.
    server.answer(/^Chart the tidepool$/, ['Here it is:', '```openui-lang',
      'root = Chart("bar", "Levels", days, [level], "m")', 'days = ["Mon", "Tue"]', 'level = Series("Level", [1, 2])',
      '```', 'The tidepool chart.'].join('\n'));
    await openChat('Chart chat');
    await sendText(page, 'Chart the tidepool');
    await settled(1);
    await page.keyboard.press('Control+k');
    await input.fill('tidepool');
    const reply = page.getByTestId('search-message').filter({ hasText: 'The tidepool chart' });
    await reply.waitFor({ timeout: 10000 });
    const model = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model' && !m.deleted_at);
    await page.waitForFunction((name) => [...document.querySelectorAll('[data-testid="search-sender"]')]
      .some((e) => e.textContent === name), model.name, { timeout: 5000 });
    assert.equal(await reply.getByTestId('search-sender').innerText(), model.name);
    // The names and the messages' texts are read together: the excerpt is drawn from both by now.
    const excerpt = await reply.locator('.snippet').innerText();
    assert.match(excerpt, /The tidepool chart\./);
    assert.doesNotMatch(excerpt, /```|openui-lang|Series\(|Chart\(|\[chart\]/);
    await accessibleInBothThemes();
    await page.keyboard.press('Escape');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });

    // Over the settings: the search stands above them, and Esc closes the search alone.
    await page.getByTestId('open-app-settings').click();
    await page.getByTestId('settings').waitFor();
    await page.keyboard.press('Control+k');
    await input.waitFor();
    const onTop = await input.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === el;
    });
    assert.ok(onTop, 'the search field is beneath another screen');
    await input.fill('marigold');
    await page.getByTestId('search-message').first().waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
    await page.getByTestId('search-dialog').waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('settings').count(), 1, 'Esc closed the settings too');
    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
  });

  test('Rename and "Edit and resend" put the focus in their field, and the hover actions leave the editor', async () => {
    const id = await openChat('Focus chat');
    await sendText(page, 'Original question');
    await settled(1);

    const item = page.locator(`[data-testid="conversation"][data-id="${id}"]`);
    await item.hover();
    await item.getByRole('button', { name: 'Rename' }).click();
    await page.keyboard.type('Typed title');
    await page.keyboard.press('Enter');
    await page.getByTestId('chat-title').getByText('Typed title').waitFor({ timeout: 5000 });
    assert.equal((await ipc(program, 'get_conversation', { id })).title, 'Typed title');

    const question = page.locator('[data-testid="message"][data-role="user"]').last();
    await question.hover();
    await question.getByTestId('edit').click();
    await page.keyboard.type(', said again');
    assert.equal(await question.getByRole('textbox', { name: 'Edit message' }).inputValue(), 'Original question, said again');
    // Under the mouse and with the focus inside, the message's own icons are not over the editor.
    await question.hover();
    assert.equal(await question.getByTestId('message-actions').count(), 0);
    await accessibleInBothThemes();
    await page.keyboard.press('Escape');
    await question.getByTestId('message-actions').waitFor();
    // The focus goes back in the frame after the editor closes.
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'edit', null, { timeout: 5000 });
  });

  test('a chat is deleted through the page\'s own question, Esc keeps it, Undo brings it back', async () => {
    // The page's time runs on, and is moved past the undo window where the test waits it out.
    await page.clock.install();
    const id = await openChat('Doomed chat');
    await sendText(page, 'Keep this for now');
    await settled(1);
    const item = page.locator(`[data-testid="conversation"][data-id="${id}"]`);
    const ask = page.getByRole('dialog', { name: /^Delete “\u2068Doomed chat\u2069”\?$/ });
    const askToDelete = async () => {
      await item.hover();
      await item.getByRole('button', { name: 'Delete' }).click();
      await ask.waitFor();
    };
    const stored = async () => (await ipc(program, 'get_conversation', { id })) !== null;

    // The page asks, the safe answer focused; Esc keeps the chat.
    let browserAsked = false;
    page.on('dialog', (d) => { browserAsked = true; void d.dismiss(); });
    await askToDelete();
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'confirm-cancel');
    await accessibleInBothThemes();
    await page.keyboard.press('Escape');
    await ask.waitFor({ state: 'detached' });
    assert.equal(await item.count(), 1);
    assert.equal(await stored(), true);

    // Deleted, then taken back within the window: the chat is shown and opened again, and stays.
    await askToDelete();
    await ask.getByRole('button', { name: 'Delete' }).click();
    await item.waitFor({ state: 'detached' });
    const toast = page.getByTestId('undo-toast');
    assert.match(await toast.innerText(), /Deleted “\u2068Doomed chat\u2069”/);
    await accessibleInBothThemes();
    await toast.getByRole('button', { name: 'Undo' }).click();
    await item.waitFor();
    await page.getByTestId('chat-title').getByText('Doomed chat').waitFor();
    // Past the window the delete was given, it is still there.
    await page.clock.runFor(7000);
    assert.equal(await stored(), true);
    assert.equal(await page.locator('[data-testid="message"]').count(), 2);

    // Not taken back: deleted once the window has passed.
    await askToDelete();
    await ask.getByRole('button', { name: 'Delete' }).click();
    await item.waitFor({ state: 'detached' });
    assert.equal(await stored(), true);
    await page.clock.runFor(7000);
    await toast.waitFor({ state: 'detached' });
    // The delete goes to the back end as the toast goes: on a busy machine it lands a moment later.
    await poll(async () => !(await stored()), { ms: 5000, every: 100, what: 'the deleted chat is still stored' });
    assert.equal(browserAsked, false);
  });

  test('a delete still waiting when the page closes is carried out', async () => {
    const id = await openChat('Closed in the window');
    const item = page.locator(`[data-testid="conversation"][data-id="${id}"]`);
    await item.hover();
    await item.getByRole('button', { name: 'Delete' }).click();
    await page.getByTestId('confirm-ok').click();
    await item.waitFor({ state: 'detached' });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation-list').waitFor();
    for (let i = 0; i < 50 && (await ipc(program, 'get_conversation', { id })) !== null; i++) await page.waitForTimeout(100);
    assert.equal(await ipc(program, 'get_conversation', { id }), null);
    assert.equal(await item.count(), 0);
  });

  test('the composer grows with its text to half the window, then scrolls', async () => {
    await openChat('Long draft');
    const composer = page.getByTestId('composer');
    const measure = async (lines) => {
      await composer.fill(Array.from({ length: lines }, (_, i) => `line ${i + 1}`).join('\n'));
      return composer.evaluate((el) => ({ height: el.getBoundingClientRect().height, scrolls: el.scrollHeight > el.clientHeight + 1,
        half: window.innerHeight / 2 }));
    };
    const one = await measure(1);
    const ten = await measure(10);
    assert.ok(ten.height > one.height, `ten lines ${ten.height}px, one line ${one.height}px`);
    assert.ok(ten.height <= ten.half, `ten lines ${ten.height}px, over half the window`);
    assert.equal(ten.scrolls, false);
    const sixty = await measure(60);
    assert.ok(sixty.height <= sixty.half + 1 && sixty.height > ten.height, `sixty lines ${sixty.height}px`);
    assert.equal(sixty.scrolls, true);
    // The list above keeps its room and its end.
    assert.ok(await page.getByTestId('messages').evaluate((el) => el.clientHeight) >= 100);
    assert.ok((await measure(1)).height <= one.height + 1, 'the composer does not shrink back');
    await composer.fill('');
  });
});
