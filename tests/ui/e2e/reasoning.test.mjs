// Reasoning as the user meets it, in a real browser against the real program and the scripted
// model: shown open while it streams and closed at its end with how long it took, left closed
// when the user closed it, and still timed after a reload.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { axeBothThemes, sendText } from './index.mjs';
import { session, skip } from './session.mjs';

const shared = session({ onboarded: true });
let server, page;

before(async () => {
  if (skip) return;
  await shared.ready;
  ({ server, page } = shared);
});

describe('reasoning', { skip }, () => {
  test('open while it streams, closed at its end with how long it took; one the user closed stays closed', async () => {
    await page.keyboard.press('Control+n');
    const start = new Date('2030-01-01T10:00:00Z').getTime();
    await page.clock.setFixedTime(start);
    const held = server.holdThought(/^Ponder this$/, ['Weighing ', 'the options.'], 'The considered answer.');
    await sendText(page, 'Ponder this');
    await held.started;
    const live = page.getByTestId('live-reply').getByTestId('reasoning');
    await live.getByText('the options.', { exact: false }).waitFor({ timeout: 30000 });
    await live.locator('summary').getByText('Thinking…').waitFor();
    assert.equal(await live.evaluate((d) => d.open), true);
    await axeBothThemes(page, 'reasoning as it streams');
    await page.clock.setFixedTime(start + 4200);
    held.release();
    const saved = page.locator('[data-testid="message"][data-role="assistant"]').last();
    await saved.getByText('The considered answer.').waitFor({ timeout: 30000 });
    const block = saved.getByTestId('reasoning');
    await block.locator('summary').getByText('Reasoning · thought for 4 s').waitFor();
    assert.equal(await block.evaluate((d) => d.open), false);

    // Closed by the user while it streams: the end leaves it closed.
    const again = server.holdThought(/^Ponder once more$/, ['Another thought.'], 'Second answer.');
    await sendText(page, 'Ponder once more');
    await again.started;
    const live2 = page.getByTestId('live-reply').getByTestId('reasoning');
    await live2.getByText('Another thought.').waitFor({ timeout: 30000 });
    await live2.locator('summary').click();
    assert.equal(await live2.evaluate((d) => d.open), false);
    await page.clock.setFixedTime(start + 60000);
    again.release();
    const second = page.locator('[data-testid="message"][data-role="assistant"]').last();
    await second.getByText('Second answer.').waitFor({ timeout: 30000 });
    await second.getByTestId('reasoning').locator('summary').getByText(/^Reasoning · thought for \d+ s$/).waitFor();
    assert.equal(await second.getByTestId('reasoning').evaluate((d) => d.open), false);
  });

  test('how long it thought is still said after a reload', async () => {
    await page.keyboard.press('Control+n');
    const start = new Date('2030-01-02T10:00:00Z').getTime();
    await page.clock.setFixedTime(start);
    const held = server.holdThought(/^Think it through$/, ['Slowly, ', 'step by step.'], 'The answer after thinking.');
    await sendText(page, 'Think it through');
    await held.started;
    await page.getByTestId('live-reply').getByTestId('reasoning').locator('summary').getByText('Thinking…').waitFor({ timeout: 30000 });
    await page.clock.setFixedTime(start + 7400);
    held.release();
    const reply = () => page.locator('[data-testid="message"][data-role="assistant"]').last();
    await reply().getByText('The answer after thinking.').waitFor({ timeout: 30000 });
    await reply().getByTestId('reasoning').locator('summary').getByText('Reasoning · thought for 7 s').waitFor();

    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await reply().getByText('The answer after thinking.').waitFor({ timeout: 30000 });
    const block = reply().getByTestId('reasoning');
    assert.equal(await block.locator('summary').innerText(), 'Reasoning · thought for 7 s');
    // Drawn once opened, from the saved reasoning.
    await block.locator('summary').click();
    await block.getByText('step by step.', { exact: false }).waitFor();
  });
});
