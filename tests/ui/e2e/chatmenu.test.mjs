// A chat cleared from the menu in its header, once the page's own confirmation is answered yes;
// Esc answers no and keeps it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { axeViolations, ipc, sendText, settledReplies, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

const settled = (n) => settledReplies(s.page, n);

const activeId = () => s.page.evaluate(() =>
  document.querySelector('[data-testid="conversation"] [aria-current="true"]')?.closest('[data-testid="conversation"]')?.dataset.id);

/** No serious or critical violation, in the light theme and the dark one. */
async function accessibleInBothThemes(name) {
  assert.deepEqual(await axeViolations(s.page, null), []);
  await s.page.emulateMedia({ colorScheme: 'dark' });
  try {
    assert.deepEqual(await axeViolations(s.page, null), []);
    await shot(s.page, name + '-dark');
  } finally {
    await s.page.emulateMedia({ colorScheme: 'light' });
  }
}

describe("the chat's menu", { skip }, () => {
  test('clears the chat only once the page asks and the user confirms; Esc keeps it', async () => {
    const { page, problems } = s;
    await page.getByTestId('new-chat').click();
    await sendText(page, 'Something to clear');
    await settled(1);
    const id = await activeId();

    const ask = page.getByRole('dialog', { name: 'Clear this conversation?' });
    const clearFromMenu = async () => {
      await page.getByTestId('chat-menu').click();
      await page.getByRole('menuitem', { name: 'Clear conversation' }).click();
      await ask.waitFor();
    };
    await clearFromMenu();
    // The safe answer has the focus.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'confirm-cancel');
    await accessibleInBothThemes('confirm-clear');
    await page.keyboard.press('Escape');
    await ask.waitFor({ state: 'detached' });
    assert.equal(await page.locator('[data-testid="message"]').count(), 2);
    assert.equal((await ipc(s.program, 'list_messages_by_conversation', { conversationId: id })).length, 2);

    await clearFromMenu();
    await ask.getByRole('button', { name: 'Clear' }).click();
    await ask.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="message"]').length === 0, null, { timeout: 10000 });
    assert.deepEqual(await ipc(s.program, 'list_messages_by_conversation', { conversationId: id }), []);
    // The chat itself stays, and takes a new message.
    assert.equal(await activeId(), id);
    await sendText(page, 'After the clear');
    await settled(1);
    assert.deepEqual(problems, []);
  });
});
