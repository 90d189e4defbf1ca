// The settings forms as a new user meets them, in a real browser against the real program: the
// fields of a two-column form line up, a colour is a swatch, languages are picked by name, and
// what the page names (a key pair, a folder) says what it is.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  axeViolations, ipc, launchBrowser, onboard, openPage, openSettings, shot, skip, startModelServer, startProgram,
} from './index.mjs';

let program, server, browser, page, context, problems;

before(async () => {
  if (skip) return;
  [program, server, browser] = await Promise.all([startProgram(), startModelServer(), launchBrowser()]);
  ({ page, context, problems } = await openPage(browser, program.url));
  await onboard(page, server.baseUrl);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
  await program?.stop();
});

/** Each row of a two-column form: the top and height of each field's label text and of its control. */
const gridRows = (grid) => grid.evaluate((g) => {
  const rows = new Map();
  for (const cell of g.children) {
    const box = cell.getBoundingClientRect();
    const label = cell.querySelector(':scope > span') ?? cell;
    const control = cell.querySelector('input:not([type="checkbox"]), select, textarea') ?? cell.querySelector('input');
    const key = Math.round(box.top);
    if (!rows.has(key)) rows.set(key, []);
    rows.get(key).push({
      label: Math.round(label.getBoundingClientRect().top),
      control: Math.round(control.getBoundingClientRect().top),
      height: Math.round(control.getBoundingClientRect().height),
      bottom: Math.round(control.getBoundingClientRect().bottom),
      type: control.type,
    });
  }
  return [...rows.values()];
});

describe('two-column forms', { skip }, () => {
  test('the fields of a row line up, with an error under one of them; the avatar colour is a swatch', async () => {
    await openSettings(page, 'assistants');
    await page.getByTestId('assistant-add').click();
    const form = page.getByTestId('assistant-form');
    // An error under the name must not stretch the field beside it.
    await form.getByTestId('assistant-name').fill('x');
    await form.getByTestId('assistant-name').fill('');
    await form.getByText('An assistant needs a name.').waitFor();
    const grids = form.locator('.settings-grid2');
    assert.equal(await grids.count(), 2);
    for (let g = 0; g < 2; g++) {
      for (const row of await gridRows(grids.nth(g))) {
        const text = row.filter((c) => c.type !== 'checkbox' && c.type !== 'color');
        // Text fields of a row: their labels and their boxes at one height, boxes of one size.
        assert.equal(new Set(text.map((c) => c.label)).size <= 1, true, JSON.stringify(row));
        assert.equal(new Set(text.map((c) => c.control)).size <= 1, true, JSON.stringify(row));
        assert.ok(text.every((c) => c.height <= 40), JSON.stringify(row));
        // A check box beside a field sits on the line of its box, not at the top of the label.
        const check = row.find((c) => c.type === 'checkbox');
        if (check && text.length) assert.ok(check.control > text[0].label + 4, JSON.stringify(row));
      }
    }
    const colour = form.getByLabel('Avatar colour');
    const box = await colour.boundingBox();
    assert.ok(box.width <= 64 && box.height >= 28, `colour input ${box.width}×${box.height}`);
    await shot(page, 'settings-assistant-form-light');
    assert.deepEqual(await axeViolations(page, null), []);
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'settings-assistant-form-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await form.getByRole('button', { name: 'Cancel' }).click();
  });
});

describe('translator languages', { skip }, () => {
  test('are picked from a list by name, and the code is what is stored', async () => {
    await openSettings(page, 'translator');
    const primary = page.getByTestId('translator-primary');
    await primary.waitFor();
    assert.equal(await primary.evaluate((e) => e.tagName), 'SELECT');
    const options = await page.getByTestId('translator-secondary').locator('option').evaluateAll((os) =>
      os.map((o) => [o.value, o.textContent.trim()]));
    assert.deepEqual(options.find(([v]) => v === 'de'), ['de', 'German']);
    assert.deepEqual(options.find(([v]) => v === 'zh-Hant'), ['zh-Hant', 'Traditional Chinese']);
    assert.deepEqual(options[0], ['', 'None']);
    await page.getByTestId('translator-secondary').selectOption({ label: 'Japanese' });
    const stored = async () => ipc(program, 'get_setting', { key: 'translation_secondary_language' });
    for (let i = 0; i < 50 && (await stored()) !== 'ja'; i++) await new Promise((r) => setTimeout(r, 100));
    assert.equal(await stored(), 'ja');
    await shot(page, 'settings-translator-languages-light');
    assert.deepEqual(await axeViolations(page, null), []);
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'settings-translator-languages-dark');
    await page.emulateMedia({ colorScheme: 'light' });
  });
});

describe('about', { skip }, () => {
  test('the key pair says what it is for before anything is made', async () => {
    await openSettings(page, 'about');
    const card = page.getByTestId('keypair');
    await card.waitFor();
    const purpose = card.getByTestId('keypair-purpose');
    assert.match(await purpose.innerText(), /save in a file and read back later/);
    assert.match(await purpose.innerText(), /keeps neither key/);
  });
});

describe('machine paths', { skip }, () => {
  test('read with the home folder as ~, in a monospace', async () => {
    await openSettings(page, 'skills');
    const row = page.locator('[data-testid="skill-source"][data-source="agents"]');
    await row.waitFor();
    const path = row.getByTestId('skill-source-path');
    await page.waitForFunction(() => document.querySelector('[data-source="agents"] [data-testid="skill-source-path"]')
      ?.textContent.startsWith('~'), null, { timeout: 10000 });
    assert.equal(await path.innerText(), '~/.agents/skills');
    assert.match(await path.evaluate((e) => getComputedStyle(e).fontFamily), /mono/i);
    await shot(page, 'settings-skills-paths-light');
    assert.deepEqual(await axeViolations(page, null), []);
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'settings-skills-paths-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await openSettings(page, 'logs');
    const logPath = page.getByTestId('log-path').first();
    await logPath.waitFor();
    assert.match(await logPath.evaluate((e) => getComputedStyle(e).fontFamily), /mono/i);
    assert.deepEqual(await axeViolations(page, null), []);
  });
});
