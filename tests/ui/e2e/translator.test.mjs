// The translator's two languages on a German computer, in a real browser against the real program:
// they are always two different languages, whichever slot the user picks a language for or
// however an older version stored them, and picking English here does not bring the offer of
// German on top of the pick; this computer's language is offered as the primary one, turned down
// or taken, and a translation can be copied.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';
import { axeBothThemes, axeViolations, closeSettings, ipc, openSettings, poll } from './index.mjs';
import { session, skip } from './session.mjs';

const shared = session({ onboarded: true, programOptions: () => ({ env: { LANGUAGE: 'de_DE', LANG: 'de_DE.UTF-8' } }) });
let program, page, context, problems;

before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program, page, context, problems } = shared);
  // The copy of a translation is read back from the clipboard.
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
});

const stored = (key) => ipc(program, 'get_setting', { key });

async function until(cond, ms = 20000) {
  const end = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function openTranslator({ reload = false } = {}) {
  if (reload) {
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
  }
  if (!(await page.getByTestId('settings').count())) await page.keyboard.press('Control+,');
  await page.getByTestId('settings-tab-translator').click();
  await page.getByTestId('settings-panel-translator').waitFor();
  await page.getByTestId('translator-primary').waitFor();
  // The languages are read once the section has asked for this computer's.
  await until(async () => (await page.getByTestId('translator-primary').inputValue()) !== '');
}

const shown = async () => ({
  primary: await page.getByTestId('translator-primary').inputValue(),
  secondary: await page.getByTestId('translator-secondary').inputValue(),
  into: await page.getByTestId('translator-into').locator('option').allInnerTexts(),
});

// First: the picks the tests below make keep the offer of this computer's language away.
describe("the translator's offer and its result", { skip }, () => {
  test("this computer's language is offered as the primary one; turned down it stays away, taken it is the primary", async () => {
    // English was chosen, on this device or another whose settings came by sync.
    await ipc(program, 'set_setting', { key: 'translation_primary_language', value: 'en' });
    await ipc(program, 'set_setting', { key: 'translation_secondary_language', value: 'de' });
    await ipc(program, 'set_setting', { key: 'translation_languages_set_by_user', value: 'true' });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await openSettings(page, 'translator');
    const offer = page.getByTestId('translator-suggestion');
    await offer.getByText('This computer uses German (Germany).').waitFor();
    await axeBothThemes(page, 'translator offer');
    await offer.getByTestId('translator-suggestion-dismiss').click();
    await offer.waitFor({ state: 'detached' });
    await poll(async () => (await stored('translation_dismissed_primary_suggestions')) === '["de-DE"]');
    // Turned down, it is not offered again.
    await closeSettings(page);
    await openSettings(page, 'translator');
    await page.getByTestId('translator-primary').waitFor();
    assert.equal(await page.getByTestId('translator-suggestion').count(), 0);

    // Not turned down: taken, German is the primary and English takes the other place.
    await ipc(program, 'set_setting', { key: 'translation_dismissed_primary_suggestions', value: '[]' });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await openSettings(page, 'translator');
    await page.getByTestId('translator-suggestion-take').click();
    await page.getByTestId('translator-suggestion').waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('translator-primary').inputValue(), 'de-DE');
    assert.equal(await page.getByTestId('translator-secondary').inputValue(), 'en');
    await poll(async () => (await stored('translation_languages_set_by_user')) === 'true' &&
      (await stored('translation_primary_language')) === 'de-DE' && (await stored('translation_secondary_language')) === 'en');
  });

  test('the translation can be copied', async () => {
    await openSettings(page, 'translator');
    await page.getByTestId('translator-text').fill('Guten Morgen, wie geht es dir heute?');
    await page.getByTestId('translator-go').click();
    const result = page.getByTestId('translator-result');
    await result.waitFor({ timeout: 60000 });
    await page.getByTestId('translator-copy').click();
    await page.getByTestId('translator-copy').and(page.locator('[title="Copied"]')).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await result.innerText());
    assert.match(await result.innerText(), /Hello from the scripted model/);
    await axeBothThemes(page, 'translator result');
    await closeSettings(page);
  });
});

describe('the translator on a German computer', { skip }, () => {
  test('picking English pairs it with German, either way round, and German is not offered on top of the pick', async () => {
    await openTranslator();
    assert.deepEqual(await shown(), { primary: 'de-DE', secondary: 'en', into: ['German (Germany)', 'English'] });

    await page.getByTestId('translator-primary').selectOption('en');
    await until(async () => (await stored('translation_primary_language')) === 'en' &&
      (await stored('translation_secondary_language')) === 'de-DE');
    assert.deepEqual(await shown(), { primary: 'en', secondary: 'de-DE', into: ['English', 'German (Germany)'] });
    assert.equal(await page.getByTestId('translator-suggestion').count(), 0);
    // Nor when the section is opened again.
    await openTranslator({ reload: true });
    assert.deepEqual(await shown(), { primary: 'en', secondary: 'de-DE', into: ['English', 'German (Germany)'] });
    assert.equal(await page.getByTestId('translator-suggestion').count(), 0);

    // English as the other language too: the two change places.
    await page.getByTestId('translator-secondary').selectOption('en');
    await until(async () => (await stored('translation_primary_language')) === 'de-DE' &&
      (await stored('translation_secondary_language')) === 'en');
    assert.deepEqual(await shown(), { primary: 'de-DE', secondary: 'en', into: ['German (Germany)', 'English'] });
    assert.deepEqual(await axeViolations(page, null), []);
  });

  test('a pair stored as one language twice shows two, and an English text goes into German', async () => {
    await ipc(program, 'set_setting', { key: 'translation_primary_language', value: 'en' });
    await ipc(program, 'set_setting', { key: 'translation_secondary_language', value: 'en' });
    await ipc(program, 'set_setting', { key: 'translation_languages_set_by_user', value: 'true' });
    await ipc(program, 'set_setting', { key: 'translation_last_target', value: 'primary' });
    await openTranslator({ reload: true });
    assert.deepEqual(await shown(), { primary: 'en', secondary: 'de-DE', into: ['English', 'German (Germany)'] });

    await page.getByTestId('translator-text').fill('Good morning, how are you today? I hope the weather is fine where you are.');
    await page.getByTestId('translator-go').click();
    await page.getByTestId('translator-result').waitFor({ timeout: 60000 });
    assert.equal(await page.getByTestId('translator-direction').innerText(), 'English → German (Germany)');
    assert.deepEqual(problems.splice(0), []);
  });
});
