// A chat's preset, chosen in the page, reaching the model service whole: its numbers and the extra
// request fields it carries, for a sent message and for a regenerated answer.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ipc, sendText, settledReplies, turnFor } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

const replies = () => s.page.locator('[data-testid="message"][data-role="assistant"]');

const settled = (n) => settledReplies(s.page, n);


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
    let body = await turnFor(s.server, 'Second question', from);
    await settled(2);
    assert.equal(body.temperature, 0.3);
    assert.equal(body.seed, 7);

    from = s.server.requests.length;
    await replies().last().hover();
    await replies().last().getByTestId('regenerate').click();
    body = await turnFor(s.server, 'Second question', from);
    await settled(2);
    assert.equal(body.temperature, 0.3);
    assert.equal(body.seed, 7);
    assert.deepEqual(problems, []);
  });
});
