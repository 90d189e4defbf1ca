// Sync as the user meets it on the chat screen, with two real programs sharing one cloud folder:
// a chat made on A shows on B's screen, and a message added to it on A shows in B's open chat,
// without a reload and with B's draft kept; a new sync group made on A asks B's chat screen for
// the passphrase, which unlocks B there; a pass that fails on B says so until put away. Apart, a
// device's copy is published again on request, with a word on what that does.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import {
  axeBothThemes, axeViolations, closeSettings, ipc, launchBrowser, onboard, openPage, openSettings, poll, sendText, shot, skip,
  startModelServer, startProgram, syncUntil,
} from './index.mjs';
import { session } from './session.mjs';

const FIRST = 'the first passphrase of the pair';
const SECOND = 'the passphrase of the new group';

let a, b, server, browser, cloudRoot, container;
let pageA, contextA, pageB, contextB, problemsB;

/**
 * The process of a program the test started, found by the profile its environment names: it is
 * paused while the other device replaces the group, as a computer that sleeps meanwhile.
 */
function pidOf(program) {
  const home = 'HOME=' + join(dirname(dirname(program.appData)), 'home');
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/environ`, 'latin1').split('\0').includes(home)) return Number(d);
    } catch {}
  }
  throw new Error('program process not found');
}

const waitFor = (cond, ms = 20000) => poll(cond, { ms, every: 200 });

before(async () => {
  if (skip) return;
  cloudRoot = mkdtempSync(join(tmpdir(), 'qm-ui-sync-'));
  const cloud = join(cloudRoot, 'cloud');
  container = join(cloud, 'iCloud~app~quillmere');
  mkdirSync(container, { recursive: true });
  [a, b, server, browser] = await Promise.all([startProgram({ cloud }), startProgram({ cloud }), startModelServer(), launchBrowser()]);
  ({ page: pageA, context: contextA } = await openPage(browser, a.url));
  await pageA.getByTestId('onboarding').waitFor();
  await onboard(pageA, server.baseUrl);
  await ipc(a, 'complete_sync_onboarding', { passphrase: FIRST });
  await ipc(a, 'sync_now');
  await ipc(b, 'unlock_sync', { passphrase: FIRST });
  await ipc(b, 'set_setting', { key: 'onboarding_complete', value: 'true' });
  const providersOnA = (await ipc(a, 'list_providers')).length;
  await syncUntil([a, b], async () => (await ipc(b, 'list_providers')).length === providersOnA);
  ({ page: pageB, context: contextB, problems: problemsB } = await openPage(browser, b.url));
  await pageB.getByTestId('frame').waitFor();
  // Set once: a page loaded again would have lost it.
  await pageB.evaluate(() => (window.__sameLoad = true));
});

after(async () => {
  await contextA?.close();
  await contextB?.close();
  await browser?.close();
  await server?.close();
  await Promise.all([a?.stop(), b?.stop()]);
  if (cloudRoot) rmSync(cloudRoot, { recursive: true, force: true });
});

describe('sync on the chat screen', { skip }, () => {
  test('the first run of a third computer offers to join the group beside the provider, with its passphrase', async () => {
    const c = await startProgram({ cloud: dirname(container) });
    const { page, context } = await openPage(browser, c.url);
    try {
      await page.getByTestId('onboarding').waitFor();
      const block = page.getByTestId('onboarding-sync');
      const card = block.getByTestId('sync-card');
      await block.locator('[data-testid="sync-card"]:is([data-phase="join"], [data-phase="locked"])').waitFor({ timeout: 20000 });
      // The provider form is still there beside it.
      await page.getByTestId('list-models').waitFor();
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        assert.deepEqual(await axeViolations(page, null), [], scheme);
      }
      await page.emulateMedia({ colorScheme: 'light' });
      await shot(page, 'sync-onboarding-join');
      // This computer holds no key of the group: joining asks for its passphrase.
      if ((await card.getAttribute('data-phase')) === 'join') await block.getByTestId('sync-join').click();
      await block.locator('[data-testid="sync-card"][data-phase="locked"]').waitFor();
      await block.getByTestId('sync-unlock-passphrase').fill(FIRST);
      await block.getByTestId('sync-unlock').click();
      await block.locator('[data-testid="sync-card"][data-phase="active"]').waitFor({ timeout: 30000 });
      assert.equal((await ipc(c, 'get_sync_setup_state')).onboarded, true);
    } finally {
      await context.close();
      // Gone before the group is replaced: a member left awake would publish the old one again.
      await c.stop();
    }
  });

  test('a chat made on A shows on B, and what A adds shows in B\'s open chat; B\'s draft stays', async () => {
    const composerB = pageB.getByTestId('composer');
    await composerB.fill('a draft written on B');

    await sendText(pageA, 'Hello from A');
    await pageA.locator('[data-testid="message"][data-role="assistant"]').first().waitFor({ timeout: 30000 });
    const [made] = await ipc(a, 'list_conversations');
    const entry = pageB.locator(`[data-testid="conversation"][data-id="${made.id}"]`);
    await syncUntil([a, b], async () => (await entry.count()) === 1);
    assert.equal(await composerB.inputValue(), 'a draft written on B');

    await entry.locator('.title').click();
    const messagesB = pageB.getByTestId('message');
    await messagesB.filter({ hasText: 'Hello from A' }).waitFor();
    const before = await messagesB.count();
    await composerB.fill('another draft on B');

    // A second message on A, in the same chat.
    await sendText(pageA, 'Again from A');
    await pageA.locator('[data-testid="message"][data-role="assistant"]').nth(1).waitFor({ timeout: 30000 });
    await syncUntil([a, b], async () => (await messagesB.filter({ hasText: 'Again from A' }).count()) === 1);
    await waitFor(async () => (await messagesB.count()) === before + 2);
    assert.equal(await composerB.inputValue(), 'another draft on B');
    assert.equal(await pageB.evaluate(() => window.__sameLoad), true);
    await shot(pageB, 'sync-merged-in-place');
  });

  test('a new group made on A asks B\'s chat screen for the passphrase, which unlocks B there', async () => {
    // B sleeps while A ends the group and makes a new one under another passphrase: awake, B
    // would publish its group again into the emptied folder.
    const pid = pidOf(b);
    process.kill(-pid, 'SIGSTOP');
    try {
      await ipc(a, 'disable_sync', { deleteCloudData: true });
      await ipc(a, 'complete_sync_onboarding', { passphrase: SECOND });
      await waitFor(() => existsSync(join(container, 'snapshot.db.enc')), 30000);
      await ipc(a, 'sync_now');
    } finally {
      process.kill(-pid, 'SIGCONT');
    }
    assert.equal(await pageB.getByTestId('sync-unlock-prompt').count(), 0);
    await ipc(b, 'sync_now');
    const prompt = pageB.getByTestId('sync-unlock-prompt');
    await prompt.waitFor({ timeout: 30000 });
    assert.equal(await pageB.evaluate(() => window.__sameLoad), true);
    assert.equal((await ipc(b, 'get_sync_setup_state')).needs_passphrase, true);
    for (const scheme of ['light', 'dark']) {
      await pageB.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await axeViolations(pageB, null), [], scheme);
      await shot(pageB, `sync-unlock-prompt-${scheme}`);
    }
    await pageB.emulateMedia({ colorScheme: 'light' });

    await prompt.getByTestId('sync-prompt-passphrase').fill(FIRST);
    await prompt.getByTestId('sync-prompt-unlock').click();
    await prompt.getByTestId('sync-prompt-error').getByText('That passphrase is wrong.').waitFor({ timeout: 30000 });
    await prompt.getByTestId('sync-prompt-passphrase').fill(SECOND);
    await prompt.getByTestId('sync-prompt-unlock').click();
    await prompt.waitFor({ state: 'detached', timeout: 30000 });
    const state = await ipc(b, 'get_sync_setup_state');
    assert.equal(state.needs_passphrase, false);
    assert.equal(state.enabled, true);
  });

  test('a pass that fails on B is told on its chat screen until put away', async () => {
    // A, still awake, would publish a sound copy over the damaged one before B reads it; and a
    // pass of B's own, begun before the damage, is let finish first.
    await contextA.close();
    await a.stop();
    a = null;
    await ipc(b, 'sync_now');
    // A cloud copy whose header cannot be read is damage, not a new key.
    writeFileSync(join(container, 'snapshot.db.enc'), Buffer.alloc(4096, 0x5a));
    await assert.rejects(ipc(b, 'sync_now'));
    const notice = pageB.getByTestId('sync-error-notice');
    await notice.waitFor({ timeout: 30000 });
    assert.match(await notice.locator('span').innerText(), /^Sync failed: \S/);
    for (const scheme of ['light', 'dark']) {
      await pageB.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await axeViolations(pageB, null), [], scheme);
      await shot(pageB, `sync-error-notice-${scheme}`);
    }
    await pageB.emulateMedia({ colorScheme: 'light' });
    await notice.getByRole('button', { name: 'Dismiss' }).click();
    await notice.waitFor({ state: 'detached' });
    assert.equal(await pageB.evaluate(() => window.__sameLoad), true);
    assert.deepEqual(problemsB.filter((p) => p.startsWith('page error')), []);
  });
});

describe("this device's copy published again", { skip }, () => {
  // A program of its own, onboarded, whose cloud folder is its alone.
  let cloudRoot, container;
  const shared = session({
    onboarded: true,
    programOptions: () => {
      cloudRoot = mkdtempSync(join(tmpdir(), 'qm-ui-publish-'));
      container = join(cloudRoot, 'cloud', 'iCloud~app~quillmere');
      mkdirSync(container, { recursive: true });
      return { cloud: join(cloudRoot, 'cloud') };
    },
  });
  let program, page, problems;
  before(async () => {
    if (skip) return;
    await shared.ready;
    ({ program, page, problems } = shared);
  });
  after(() => {
    if (cloudRoot) rmSync(cloudRoot, { recursive: true, force: true });
  });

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
    await ipc(program, 'complete_sync_onboarding', { passphrase: 'a passphrase to publish again' });
    await ipc(program, 'sync_now');
    const before = cloudFiles();
    assert.notDeepEqual(before, {});
    await openSettings(page, 'sync');
    await page.locator('[data-testid="sync-card"][data-phase="active"]').waitFor({ timeout: 20000 });
    const button = page.getByTestId('sync-force-publish');
    assert.match(await page.locator('#' + await button.getAttribute('aria-describedby')).innerText(),
      /this device's chats and settings .*cloud folder .*new encrypted copy/i);
    await axeBothThemes(page, 'sync section');
    await button.click();
    await page.getByTestId('sync-outcome').getByText(/This device's copy is published again/).waitFor({ timeout: 30000 });
    // What was done, a new copy written; no count of rows when none came in.
    const told = await page.getByTestId('sync-outcome').innerText();
    assert.match(told, /a new encrypted copy is written to your cloud folder/, told);
    assert.doesNotMatch(told, /\b0 rows\b/, told);
    assert.notDeepEqual(cloudFiles(), before);
    assert.equal(await page.getByTestId('sync-error').count(), 0);
    await closeSettings(page);
    assert.deepEqual(problems, []);
  });
});
