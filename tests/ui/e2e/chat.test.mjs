// The interface in a real browser against the real program and a scripted model service.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  assistantTexts, launchBrowser, onboard, openPage, sendText, shot, startModelServer, startProgram,
} from './index.mjs';

let program, server, browser;

before(async () => {
  [program, server, browser] = await Promise.all([startProgram(), startModelServer(), launchBrowser()]);
});
after(async () => {
  await browser?.close();
  await server?.close();
  await program?.stop();
});

describe('first run', () => {
  test('an empty profile is onboarded and gets a first streamed answer', async () => {
    const { page, context, problems } = await openPage(browser, program.url);
    try {
      await page.getByTestId('onboarding').waitFor();
      await shot(page, 'onboarding');
      await onboard(page, server.baseUrl);
      // The model was saved and is offered.
      assert.match(await page.getByTestId('model-picker').innerText(), /scripted-model|Scripted/i);
      await sendText(page, 'Say hello');
      const reply = page.locator('[data-testid="message"][data-role="assistant"]').last();
      await reply.waitFor({ timeout: 30000 });
      assert.match(await reply.innerText(), /Hello from the scripted model, answer \d+\./);
      // The user's text went to the model, and the conversation is listed.
      assert.ok(server.requests.some((r) => r.text === 'Say hello'));
      await page.getByTestId('conversation').first().waitFor();
      // The page never got the key back in the clear.
      const html = await page.content();
      assert.ok(!html.includes('sk-test-key-0123456789'));
      await shot(page, 'first-answer');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
