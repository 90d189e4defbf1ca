// Smaller things the user meets here and there, in a real browser against the real program: the
// logos of three local and hosted services, the question card's actions kept in sight with a cue
// for questions further down, a dismissed question read as dismissed, reasoning shown open while
// it streams and timed at its end (and still after a reload), the translator's offer of this
// computer's language and its Copy, and publishing this device's sync copy again.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axeViolations, drawnImages, ipc, poll, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';

let cloudRoot, container;
// The computer speaks German; the cloud folder is where sync writes its copy.
const shared = session({
  onboarded: true,
  programOptions: () => {
    cloudRoot = mkdtempSync(join(tmpdir(), 'qm-ui-lastrows-'));
    container = join(cloudRoot, 'cloud', 'iCloud~app~quillmere');
    mkdirSync(container, { recursive: true });
    return { cloud: join(cloudRoot, 'cloud'), env: { LANGUAGE: 'de_DE' } };
  },
});
let program, server, page, context, problems;

before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program, server, page, context, problems } = shared);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
});
after(() => {
  if (cloudRoot) rmSync(cloudRoot, { recursive: true, force: true });
});

/** Both themes pass the accessibility rules (serious and critical) as the page stands. */
async function axeBothThemes(what) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await axeViolations(page, null), [], `${what}, ${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

async function openSettings(tab) {
  if (!(await page.getByTestId('settings').count())) await page.keyboard.press('Control+,');
  await page.getByTestId('settings-tab-' + tab).click();
  await page.getByTestId('settings-panel-' + tab).waitFor();
}

async function closeSettings() {
  await page.getByTestId('settings-close').click();
  await page.getByTestId('settings').waitFor({ state: 'detached' });
}

let chats = 0;
/** A new conversation with the question tool, opened in the page. */
async function openChat() {
  const title = `Question chat ${++chats}`;
  const c = await ipc(program, 'create_conversation', { req: { title } });
  await ipc(program, 'update_conversation_settings', {
    conversationId: c.id, req: { enabled_mcp_server_ids: ['builtin-ask-user'], permission_mode: 'ask' },
  });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
}

describe('logos', { skip }, () => {
  test('GPUStack, Mira and OVMS show a drawn mark, not two letters', async () => {
    await openSettings('providers');
    await page.getByTestId('provider-add').click();
    const form = page.getByTestId('provider-form');
    for (const type of ['gpustack', 'mira', 'ovms']) {
      await form.getByTestId('pf-type').selectOption(type);
      const logo = form.locator(`.pf-type-row [data-testid="logo"][data-logo="${type}"] img`);
      await logo.waitFor();
      await page.waitForFunction((img) => img.complete && img.naturalWidth > 0, await logo.elementHandle());
      const [drawn] = await drawnImages(logo);
      assert.ok(drawn.w > 0 && drawn.h > 0, type);
      // A mark is drawn: some pixel of the image is dark.
      const inked = await logo.evaluate((img) => {
        const c = document.createElement('canvas');
        c.width = 48;
        c.height = 48;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0, 48, 48);
        const px = g.getImageData(0, 0, 48, 48).data;
        for (let i = 3; i < px.length; i += 4) if (px[i] > 128) return true;
        return false;
      });
      assert.ok(inked, type);
    }
    await shot(page, 'lastrows-logo-ovms');
    await form.getByRole('button', { name: 'Cancel' }).click();
    await closeSettings();
  });
});

describe('questions to the user', { skip }, () => {
  const options = (n) => Array.from({ length: 4 }, (_, i) => ({
    label: `Choice ${n}.${i + 1}`,
    // Told at length: the first question alone is taller than the room the card has at 1280×860.
    description: `What choice ${n}.${i + 1} would mean, ` + 'told at such length that it runs over several lines of the card, '.repeat(6),
  }));
  const questions = [
    { id: 'first', question: 'Which way first?', header: 'Way', options: options(1) },
    { id: 'second', question: 'And which after that?', options: options(2) },
  ];

  /** Where the card's actions and the next question stand against the window. */
  const placeOf = () => page.evaluate(() => {
    const card = document.querySelector('[data-testid="ask-user-card"]');
    const seen = (el) => {
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      return y > 0 && y < innerHeight && x > 0 && x < innerWidth && el.contains(document.elementFromPoint(x, y));
    };
    return {
      actions: ['submit', 'discuss', 'decline'].map((a) => seen(card.querySelector(`[data-action="${a}"]`))),
      secondSeen: seen(card.querySelectorAll('[data-testid="ask-question"]')[1].querySelector('textarea')),
    };
  });

  for (const [width, height, action] of [[1280, 860, 'decline'], [800, 600, 'submit']]) {
    test(`at ${width}×${height} the card's actions stay in sight, and it says a question is below`, async () => {
      await page.setViewportSize({ width, height });
      await openChat();
      const ask = `Ask two questions at ${width}`;
      server.toolTurn(new RegExp(`^${ask}$`), [[{ name: 'ask_user', args: { questions } }]]);
      await sendText(page, ask);
      const card = page.getByTestId('ask-user-card');
      await card.waitFor({ timeout: 30000 });
      const more = card.getByTestId('ask-more');
      await more.getByText('One more question below').waitFor();
      assert.deepEqual(await placeOf(), { actions: [true, true, true], secondSeen: false });
      await shot(page, `lastrows-ask-${width}`);
      await axeBothThemes(`question card at ${width}`);

      // Scrolled to the second question: the cue goes, the actions are still there.
      await card.evaluate((c) => {
        for (let p = c.parentElement; p; p = p.parentElement) p.scrollTop = p.scrollHeight;
      });
      await more.waitFor({ state: 'detached' });
      assert.deepEqual(await placeOf(), { actions: [true, true, true], secondSeen: true });

      // Pressed with the mouse where they are drawn.
      await card.locator(`[data-action="${action}"]`).click();
      await card.waitFor({ state: 'detached', timeout: 30000 });
      const call = page.locator('[data-testid="message"][data-role="assistant"]').last()
        .locator('[data-testid="tool-card"][data-tool="ask_user"]');
      await call.waitFor({ timeout: 30000 });
      // What came of it, in its own word: a dismissal is not "done".
      await call.getByTestId('tool-badge').getByText(action === 'decline' ? 'dismissed' : 'done', { exact: true })
        .waitFor({ timeout: 30000 });
      if (action === 'decline') {
        await call.locator('summary').click();
        await call.getByTestId('ask-answers').getByText('Dismissed without an answer.').waitFor();
        await axeBothThemes('dismissed question');
      }
    });
  }

  after(() => page?.setViewportSize({ width: 1200, height: 800 }));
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
    await axeBothThemes('reasoning as it streams');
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

describe('translator', { skip }, () => {
  const stored = (key) => ipc(program, 'get_setting', { key });

  test("this computer's language is offered as the primary one; turned down it stays away, taken it is the primary", async () => {
    // English was chosen, on this device or another whose settings came by sync.
    await ipc(program, 'set_setting', { key: 'translation_primary_language', value: 'en' });
    await ipc(program, 'set_setting', { key: 'translation_secondary_language', value: 'de' });
    await ipc(program, 'set_setting', { key: 'translation_languages_set_by_user', value: 'true' });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await openSettings('translator');
    const offer = page.getByTestId('translator-suggestion');
    await offer.getByText('This computer uses German (Germany).').waitFor();
    await axeBothThemes('translator offer');
    await offer.getByTestId('translator-suggestion-dismiss').click();
    await offer.waitFor({ state: 'detached' });
    await poll(async () => (await stored('translation_dismissed_primary_suggestions')) === '["de-DE"]');
    // Turned down, it is not offered again.
    await closeSettings();
    await openSettings('translator');
    await page.getByTestId('translator-primary').waitFor();
    assert.equal(await page.getByTestId('translator-suggestion').count(), 0);

    // Not turned down: taken, German is the primary and English takes the other place.
    await ipc(program, 'set_setting', { key: 'translation_dismissed_primary_suggestions', value: '[]' });
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await openSettings('translator');
    await page.getByTestId('translator-suggestion-take').click();
    await page.getByTestId('translator-suggestion').waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('translator-primary').inputValue(), 'de-DE');
    assert.equal(await page.getByTestId('translator-secondary').inputValue(), 'en');
    await poll(async () => (await stored('translation_languages_set_by_user')) === 'true' &&
      (await stored('translation_primary_language')) === 'de-DE' && (await stored('translation_secondary_language')) === 'en');
  });

  test('the translation can be copied', async () => {
    await openSettings('translator');
    await page.getByTestId('translator-text').fill('Guten Morgen, wie geht es dir heute?');
    await page.getByTestId('translator-go').click();
    const result = page.getByTestId('translator-result');
    await result.waitFor({ timeout: 60000 });
    await page.getByTestId('translator-copy').click();
    await page.getByTestId('translator-copy').and(page.locator('[title="Copied"]')).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await result.innerText());
    assert.match(await result.innerText(), /Hello from the scripted model/);
    await axeBothThemes('translator result');
    await closeSettings();
  });
});

describe('sync', { skip }, () => {
  /** The cloud copy's files with their sizes and times of change. */
  const cloudFiles = () => {
    const out = {};
    const walk = (dir) => {
      for (const e of readdirSync(dir, { withFileTypes: true })) {
        const p = join(dir, e.name);
        if (e.isDirectory()) walk(p);
        else out[p.slice(container.length)] = `${statSync(p).size}@${statSync(p).mtimeMs}`;
      }
    };
    walk(container);
    return out;
  };

  test("this device's copy is published again on request, with a word on what that does", async () => {
    await ipc(program, 'complete_sync_onboarding', { passphrase: 'a passphrase for the last rows' });
    await ipc(program, 'sync_now');
    const before = cloudFiles();
    assert.notDeepEqual(before, {});
    await openSettings('sync');
    await page.locator('[data-testid="sync-card"][data-phase="active"]').waitFor({ timeout: 20000 });
    const button = page.getByTestId('sync-force-publish');
    assert.match(await page.locator('#' + await button.getAttribute('aria-describedby')).innerText(),
      /this device's chats and settings .*cloud folder .*new encrypted copy/i);
    await axeBothThemes('sync section');
    await button.click();
    await page.getByTestId('sync-outcome').getByText(/This device's copy is published again/).waitFor({ timeout: 30000 });
    // What was done, a new copy written; no count of rows when none came in.
    const told = await page.getByTestId('sync-outcome').innerText();
    assert.match(told, /a new encrypted copy is written to your cloud folder/, told);
    assert.doesNotMatch(told, /\b0 rows\b/, told);
    assert.notDeepEqual(cloudFiles(), before);
    assert.equal(await page.getByTestId('sync-error').count(), 0);
    await closeSettings();
    assert.deepEqual(problems, []);
  });
});
