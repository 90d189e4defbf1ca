// What a new user meets in the first minutes, in a real browser against the real program: a
// readable primary button under the mouse, the conversation kept in view while a card waits,
// search driven from the keyboard, the focus where the user types, a delete that asks in the page
// and can be taken back, and a composer that grows with its text.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axeViolations, ipc, sendText } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page, program, server;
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

async function settled(n) {
  await page.waitForFunction((count) =>
    document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === count &&
    !document.querySelector('[data-testid="live-reply"]'), n, { timeout: 30000 });
}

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
    const workspace = mkdtempSync(join(tmpdir(), 'qm-firstmin-'));
    const outside = mkdtempSync(join(tmpdir(), 'qm-firstmin-out-'));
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
    await page.waitForTimeout(300);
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
});
