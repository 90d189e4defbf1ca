// A chat's settings and tools set before its first message: the settings reach the model service
// and "Reset to defaults" drops them again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { axeViolations, ipc, sendText, settledReplies, shot, turnFor } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

const replies = () => s.page.locator('[data-testid="message"][data-role="assistant"]');

const settled = (n) => settledReplies(s.page, n);


const systemText = (body) => body.messages.filter((m) => m.role === 'system').map((m) => JSON.stringify(m.content)).join('\n');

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

describe("a new chat's settings", { skip }, () => {
  test('set before the first message reach the model; reset to defaults drops them', async () => {
    const { page, problems } = s;
    const prompt = await ipc(s.program, 'create_prompt',
      { req: { name: 'Lighthouse keeper', content: 'Answer as the lighthouse keeper.', description: null, category: null } });
    const before = (await ipc(s.program, 'list_conversations')).length;

    await page.getByTestId('new-chat').click();
    await page.getByTestId('open-settings').click();
    const form = page.getByTestId('chat-settings');
    await form.getByLabel('Model parameters').selectOption('custom');
    await form.getByTestId('param-top_p').fill('0.4');
    await form.getByTestId('param-presence_penalty').fill('0.5');
    await form.getByTestId('system-mode').selectOption('existing');
    await form.getByTestId('system-prompt').selectOption(prompt.id);
    await accessibleInBothThemes('chat-settings-new');
    await form.getByTestId('save-settings').click();
    await form.waitFor({ state: 'detached' });
    // The chat was made for its settings, and they are stored.
    const id = await activeId();
    assert.ok(id, 'the chat is listed and shown');
    assert.equal((await ipc(s.program, 'list_conversations')).length, before + 1);
    const stored = await ipc(s.program, 'get_conversation_settings', { conversationId: id });
    assert.deepEqual(stored.parameter_overrides, { top_p: 0.4, presence_penalty: 0.5 });
    assert.equal(stored.selected_system_prompt_id, prompt.id);

    let from = s.server.requests.length;
    await sendText(page, 'Where is the light?');
    let body = await turnFor(s.server, 'Where is the light?', from);
    await settled(1);
    assert.equal(body.top_p, 0.4);
    assert.equal(body.presence_penalty, 0.5);
    assert.match(systemText(body), /Answer as the lighthouse keeper\./);
    // The first message went to the chat made for the settings, not to another one.
    assert.equal(await activeId(), id);
    assert.equal((await ipc(s.program, 'list_conversations')).length, before + 1);

    await page.getByTestId('open-settings').click();
    assert.equal(await form.getByTestId('param-top_p').inputValue(), '0.4');
    assert.equal(await form.getByTestId('system-prompt').inputValue(), prompt.id);
    await form.getByTestId('reset-settings').click();
    await form.getByTestId('settings-status').waitFor();
    assert.equal(await form.getByLabel('Model parameters').inputValue(), 'defaults');
    assert.equal(await form.getByTestId('system-mode').inputValue(), 'none');
    await form.getByRole('button', { name: 'Cancel' }).click();

    from = s.server.requests.length;
    await sendText(page, 'And now?');
    body = await turnFor(s.server, 'And now?', from);
    await settled(2);
    assert.equal(body.top_p, undefined);
    assert.equal(body.presence_penalty, undefined);
    assert.doesNotMatch(systemText(body), /lighthouse keeper/);
    assert.deepEqual(problems, []);
  });

  test("a new chat's tools can be changed before its first message", async () => {
    const { page, problems } = s;
    await page.getByTestId('new-chat').click();
    await page.getByTestId('open-tools').click();
    const panel = page.getByTestId('chat-tools');
    const box = panel.getByRole('checkbox').first();
    await box.waitFor();
    const wasOn = await box.isChecked();
    await box.setChecked(!wasOn);
    await page.waitForFunction(() => !!document.querySelector('[data-testid="conversation"] [aria-current="true"]'));
    const id = await activeId();
    // The panel stays open on the chat it made, with the change shown and stored.
    assert.equal(await box.isChecked(), !wasOn);
    // The chat is made first and its settings written after: the write is waited for.
    const defaults = await ipc(s.program, 'get_conversation_settings', { conversationId: 'no-such-chat' });
    const tools = (r) => [r.enabled_mcp_server_ids, r.enabled_skill_ids];
    for (let left = 200; ; left--) {
      const stored = await ipc(s.program, 'get_conversation_settings', { conversationId: id });
      if (JSON.stringify(tools(stored)) !== JSON.stringify(tools(defaults))) break;
      assert.ok(left > 0, 'the change was never stored');
      await new Promise((r) => setTimeout(r, 50));
    }
    await page.keyboard.press('Escape');
    assert.deepEqual(problems, []);
  });
});
