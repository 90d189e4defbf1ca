// A chat's preset, chosen in the page, reaching the model service whole: its numbers and the extra
// request fields it carries, for a sent message and for a regenerated answer.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ipc, sendText } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

const replies = () => s.page.locator('[data-testid="message"][data-role="assistant"]');

/** Waits until `n` saved replies are shown and none streams. */
async function settled(n) {
  await s.page.waitForFunction((count) =>
    document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === count &&
    !document.querySelector('[data-testid="live-reply"]'), n, { timeout: 30000 });
}

/** The chat turn the model service receives for `text` after request number `from`. */
async function turnFor(text, from) {
  const deadline = Date.now() + 30000;
  for (;;) {
    const req = s.server.requests.slice(from).find((r) => r.text === text && r.body.stream);
    if (req) return req.body;
    assert.ok(Date.now() < deadline, `the turn "${text}" reached the model service`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('a preset chosen for a chat', { skip }, () => {
  test('reaches the model with its temperature and its extra parameters, sent and regenerated', async () => {
    const { page, problems } = s;
    const preset = await ipc(s.program, 'create_model_parameter_preset',
      { req: { name: 'Seeded', temperature: 0.3, additional_params: { seed: 7 } } });

    // The settings belong to a chat, so the chat is made by its first message.
    await sendText(page, 'First question');
    await settled(1);
    await page.getByTestId('open-settings').click();
    const form = page.getByTestId('chat-settings');
    await form.getByLabel('Model parameters').selectOption('preset');
    await form.getByLabel('Preset').selectOption(preset.id);
    await form.getByTestId('save-settings').click();
    await form.waitFor({ state: 'detached' });

    let from = s.server.requests.length;
    await sendText(page, 'Second question');
    let body = await turnFor('Second question', from);
    await settled(2);
    assert.equal(body.temperature, 0.3);
    assert.equal(body.seed, 7);

    from = s.server.requests.length;
    await replies().last().hover();
    await replies().last().getByTestId('regenerate').click();
    body = await turnFor('Second question', from);
    await settled(2);
    assert.equal(body.temperature, 0.3);
    assert.equal(body.seed, 7);
    assert.deepEqual(problems, []);
  });
});
