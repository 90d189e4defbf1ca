// How the chat screen presents itself: a reply headed by its model's logo, name and time;
// coloured buttons whose label stays readable while pointed at, in both themes; and a file sent
// on its own, with no text typed.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { axeViolations, ipc, sendText, settledReplies } from './index.mjs';
import { session, skip } from './session.mjs';

const s = session({ onboarded: true });

/** The contrast ratio of the text and background colours the page computes for `locator`. */
async function contrastOf(locator) {
  // Once the colours have finished changing to the pointed-at ones.
  await locator.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
  return locator.evaluate((el) => {
    // The browser's own reading of any CSS colour (color-mix included) as sRGB channels.
    const canvas = new OffscreenCanvas(1, 1).getContext('2d');
    const channels = (css) => {
      canvas.clearRect(0, 0, 1, 1);
      canvas.fillStyle = css;
      canvas.fillRect(0, 0, 1, 1);
      return [...canvas.getImageData(0, 0, 1, 1).data];
    };
    const luminance = ([r, g, b]) => {
      const lin = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const style = getComputedStyle(el);
    const bg = channels(style.backgroundColor);
    const fg = channels(style.color);
    if (bg[3] < 255) return { ratio: 0, why: `see-through background ${style.backgroundColor}` };
    const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
    return { ratio: (hi + 0.05) / (lo + 0.05), why: `${style.color} on ${style.backgroundColor}` };
  });
}

describe('the chat screen', { skip }, () => {
  test("a reply's header shows its model's logo, name and time", async () => {
    const { page } = s;
    await page.getByTestId('new-chat').click();
    await sendText(page, 'Say hello');
    await settledReplies(page, 1);
    const head = page.locator('[data-testid="message"][data-role="assistant"]').last().getByTestId('reply-head');
    assert.equal(await head.getByTestId('reply-author').innerText(), 'Scripted Model');
    // The scripted model has no known logo: its tile carries the letters of its name.
    assert.equal(await head.getByTestId('logo-badge').innerText(), 'SM');
    const conversationId = await page.evaluate(() =>
      document.querySelector('[data-testid="conversation"] [aria-current="true"]').closest('[data-testid="conversation"]').dataset.id);
    const [saved] = (await ipc(s.program, 'list_messages_by_conversation', { conversationId }))
      .filter((m) => m.sender_type !== 'user');
    assert.equal(await head.locator('time').getAttribute('datetime'), saved.created_at);
    assert.match(await head.locator('time').innerText(), /\d{1,2}[:.]\d{2}/);
  });

  test('primary and danger buttons keep a readable label while pointed at, in both themes', async () => {
    const { page } = s;
    await page.getByTestId('composer').fill('Something to send');
    const cases = [
      ['New chat', page.getByTestId('new-chat')],
      ['Send', page.getByTestId('send')],
    ];
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme);
      try {
        for (const [name, button] of cases) {
          await button.hover();
          const { ratio, why } = await contrastOf(button);
          assert.ok(ratio >= 4.5, `${name} pointed at, ${scheme}: ${ratio.toFixed(2)} (${why})`);
        }
        // The confirmation's destructive answer.
        await page.getByTestId('chat-menu').click();
        await page.getByRole('menuitem', { name: 'Clear conversation' }).click();
        const clear = page.getByRole('dialog', { name: 'Clear this conversation?' }).getByRole('button', { name: 'Clear' });
        await clear.hover();
        const { ratio, why } = await contrastOf(clear);
        assert.ok(ratio >= 4.5, `Clear pointed at, ${scheme}: ${ratio.toFixed(2)} (${why})`);
        await page.keyboard.press('Escape');
        await page.getByRole('dialog', { name: 'Clear this conversation?' }).waitFor({ state: 'detached' });
      } finally {
        await page.emulateMedia({ colorScheme: 'light' });
      }
    }
    await page.getByTestId('composer').fill('');
  });

  test('the open menus and lists, and a switched-on tool, pass the accessibility rules in both themes', async () => {
    const { page } = s;
    const reply = page.locator('[data-testid="message"][data-role="assistant"]').last();
    // A reply for its menu.
    if (!(await reply.count())) {
      await page.getByTestId('new-chat').click();
      await sendText(page, 'Say hello');
      await settledReplies(page, 1);
    }
    const opened = [
      ['the model list', async () => {
        await page.getByTestId('model-picker').click();
        await page.getByRole('listbox').getByRole('option', { name: 'Scripted Model' }).waitFor();
      }],
      ["the chat's menu", async () => {
        await page.getByTestId('chat-menu').click();
        await page.getByRole('menu', { name: 'Chat actions' }).waitFor();
      }],
      ["a reply's menu", async () => {
        await reply.hover();
        await reply.getByRole('button', { name: 'More actions' }).click();
        await page.getByRole('menuitem', { name: 'Fork from here' }).waitFor();
      }],
    ];
    await page.getByTestId('search-toggle').click();
    try {
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        await page.waitForFunction((t) => document.documentElement.dataset.theme === t, scheme);
        for (const [what, open] of opened) {
          await open();
          assert.deepEqual(await axeViolations(page, null), [], `${what}, ${scheme}`);
          await page.keyboard.press('Escape');
          await page.locator('[role="menu"], [role="listbox"]').first().waitFor({ state: 'detached' });
        }
      }
    } finally {
      await page.emulateMedia({ colorScheme: 'light' });
      await page.getByTestId('search-toggle').click();
    }
  });

  test('a file is sent with no text typed', async () => {
    const { page, problems } = s;
    await page.getByTestId('new-chat').click();
    await page.getByTestId('composer').fill('');
    await page.getByTestId('attach-input').setInputFiles({ name: 'tides.txt', mimeType: 'text/plain',
      buffer: Buffer.from('High water at 06:12 and 18:40') });
    await page.waitForFunction(() => document.querySelector('[data-testid="attachment-chip"]')?.dataset.state === 'ready');
    assert.equal(await page.getByTestId('composer').inputValue(), '');
    const before = s.server.requests.length;
    await page.getByTestId('send').click();
    await settledReplies(page, 1);
    const turn = s.server.requests.slice(before).find((r) => r.body.stream && JSON.stringify(r.body.messages).includes('High water at 06:12'));
    assert.ok(turn, 'the model received the file');
    assert.equal(await page.getByTestId('attachment-chip').count(), 0);
    assert.equal(await page.locator('[data-testid="message"][data-role="user"]').getByTestId('attachment-file').innerText(), 'tides.txt');
    assert.deepEqual(problems, []);
  });
});
