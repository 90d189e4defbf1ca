// The chat header's popovers (the prompt picker, the chat's tools, its settings), in a real browser
// against the real program: each opens from its button, closes on Esc wherever the focus is in it
// and on a click outside, gives the focus back to its button, and the picker and the others are
// not open together. An Esc that closes one does not stop a streaming answer.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { axeViolations, ipc, sendText, settledReplies } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });
let page;

before(async () => {
  if (skip) return;
  await s.ready;
  page = s.page;
  await ipc(s.program, 'create_prompt',
    { req: { name: 'Greeting', content: 'Say hello politely. ', description: null, category: 'Writing' } });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await sendText(page, 'A chat for the header');
  await settledReplies(page, 1);
});

// Each popover, its button, and a control deep inside it that Esc is pressed in.
const POPOVERS = [
  { name: 'the prompt picker', button: 'open-prompts', panel: 'prompt-picker',
    inside: '[data-testid="picker-library"][data-name="Greeting"]' },
  { name: 'the tools', button: 'open-tools', panel: 'chat-tools', inside: '[data-testid="tools-reset"]' },
  { name: 'the settings', button: 'open-settings', panel: 'chat-settings', inside: '[data-testid="system-mode"]' },
];

const focused = () => page.evaluate(() => document.activeElement?.dataset.testid ?? document.activeElement?.tagName);

async function open(p) {
  await page.getByTestId(p.button).click();
  await page.getByTestId(p.panel).waitFor();
}
const closed = (p) => page.getByTestId(p.panel).waitFor({ state: 'detached', timeout: 5000 });

/** Esc pressed with the focus on the control deep inside `p`. */
async function escInside(p) {
  const control = page.getByTestId(p.panel).locator(p.inside);
  await control.focus();
  await page.keyboard.press('Escape');
}

describe("the chat header's popovers", { skip }, () => {
  test('each closes on Esc from inside it, giving its button the focus, and on a click outside', async () => {
    for (const p of POPOVERS) {
      await open(p);
      // The keys go to the popover at once.
      await page.waitForFunction((id) => document.querySelector(`[data-testid="${id}"]`)?.closest('[role="dialog"]')
        ?.contains(document.activeElement), p.panel);
      await escInside(p);
      await closed(p);
      assert.equal(await focused(), p.button, p.name);

      await open(p);
      await page.getByTestId('chat-title').click();
      await closed(p);
    }
    assert.deepEqual(s.problems, []);
  });

  test('the prompt picker and the other popovers close each other', async () => {
    const [picker, ...others] = POPOVERS;
    for (const other of others) {
      await open(picker);
      await open(other);
      await closed(picker);
      await open(picker);
      await closed(other);
      await page.keyboard.press('Escape');
      await closed(picker);
    }
  });

  test("a prompt inserted from the picker closes it and the composer has the focus", async () => {
    await page.getByTestId('composer').fill('');
    await open(POPOVERS[0]);
    await page.locator('[data-testid="picker-library"][data-name="Greeting"]').click();
    await closed(POPOVERS[0]);
    await page.waitForFunction(() => document.activeElement?.dataset.testid === 'composer');
    assert.equal(await page.getByTestId('composer').inputValue(), 'Say hello politely. ');
    await page.getByTestId('composer').fill('');
  });

  test("the tools, the chat's settings and the settings screen name the permission modes with one set of words", async () => {
    const options = (select) => select.locator('option').evaluateAll((os) => os.map((o) => `${o.value}: ${o.textContent.trim()}`));
    await open(POPOVERS[1]);
    const inTools = await options(page.getByTestId('chat-permission-mode'));
    await open(POPOVERS[2]);
    const inSettings = await options(page.getByTestId('chat-settings').getByLabel('Permission mode'));
    await page.keyboard.press('Escape');
    await closed(POPOVERS[2]);
    await page.keyboard.press('Escape');
    await closed(POPOVERS[1]);
    await page.getByTestId('open-app-settings').click();
    await page.getByTestId('settings-tab-chat').click();
    const forNewChats = await options(page.getByTestId('default-permission-mode'));
    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    assert.deepEqual(inTools.map((o) => o.split(':')[0]), ['ask', 'auto', 'yolo']);
    assert.deepEqual(inSettings, inTools);
    assert.deepEqual(forNewChats, inTools);
  });

  test('an Esc that closes a popover does not stop the answer streaming meanwhile', async () => {
    const held = s.server.holdAnswer(/^Keep talking$/, 'An answer that goes on to its end.');
    await sendText(page, 'Keep talking');
    await held.started;
    const live = page.getByTestId('live-reply');
    await live.locator('.markdown').first().waitFor({ timeout: 10000 });
    for (const p of POPOVERS) {
      await open(p);
      await escInside(p);
      await closed(p);
    }
    held.release();
    await settledReplies(page, 2);
    const last = page.locator('[data-testid="message"][data-role="assistant"]').last();
    await last.getByText('An answer that goes on to its end.').waitFor({ timeout: 10000 });
    assert.equal(await last.getByTestId('reply-stopped').count(), 0);
  });

  for (const scheme of ['light', 'dark']) {
    test(`each has no serious accessibility violation while open, ${scheme} theme`, async () => {
      await page.emulateMedia({ colorScheme: scheme });
      try {
        const found = [];
        for (const p of POPOVERS) {
          await open(p);
          await page.getByTestId(p.panel).locator(p.inside).waitFor();
          found.push(...(await axeViolations(page, null)).map((v) => p.name + ': ' + v));
          await page.keyboard.press('Escape');
          await closed(p);
        }
        assert.deepEqual(found, []);
      } finally {
        await page.emulateMedia({ colorScheme: 'light' });
      }
    });
  }
});
