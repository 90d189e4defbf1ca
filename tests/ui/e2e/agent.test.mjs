// What the back end asks of the user while the model works, in a real browser against the real
// program: permission cards answered from the keyboard, with the files on disk and the tool
// results the scripted model received showing what the answer did; what a card counts and grants,
// and the reviewer a chat's tools name.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { assertFollowed, axeViolations, ipc, pageSettled, poll, sendText, shot, toolResults } from './index.mjs';
import { session, skip } from './session.mjs';
import { tinyPdf } from './fixtures.mjs';

let program, server, page, problems, root;

const shared = session({ onboarded: true });
before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program, server, page, problems } = shared);
  root = mkdtempSync(join(tmpdir(), 'qm-ui-agent-'));
});
after(() => {
  if (root) rmSync(root, { recursive: true, force: true });
});

let chats = 0;
/** A conversation with the given tools, mode and working folder, opened in the page. */
async function openChat({ tools = ['builtin-write', 'builtin-bash', 'builtin-ask-user'], mode = 'ask' } = {}) {
  const title = `Agent chat ${++chats}`;
  const workspace = mkdtempSync(join(root, 'ws-'));
  const c = await ipc(program, 'create_conversation', { req: { title } });
  await ipc(program, 'update_conversation_settings', {
    conversationId: c.id,
    req: { enabled_mcp_server_ids: tools, permission_mode: mode, working_directory: workspace },
  });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
  return { id: c.id, workspace, title };
}

const scriptedModel = async () => (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');

const cardsShown = () => page.getByTestId('permission-card');
const lastRequest = (pattern) => [...server.requests].reverse().find((r) => pattern.test(r.text));

/** Waits until the turn ended and its answer is saved; the answer's text. */
async function turnDone() {
  await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
    [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].some((e) =>
      /Done after \d+ tool results\./.test(e.textContent)), null, { timeout: 30000 });
  return page.locator('[data-testid="message"][data-role="assistant"]').last().innerText();
}

/** Counts the permission cards that appear from now on, however briefly. */
async function countCards() {
  await page.evaluate(() => {
    window.__cardsSeen = 0;
    new MutationObserver((list) => {
      for (const m of list)
        for (const n of m.addedNodes)
          if (n.nodeType === 1) window.__cardsSeen += (n.matches('[data-testid="permission-card"]') ? 1 : 0) +
            n.querySelectorAll('[data-testid="permission-card"]').length;
    }).observe(document.body, { childList: true, subtree: true });
  });
  return () => page.evaluate(() => window.__cardsSeen);
}

/** Waits until a card holds the focus (it takes it a moment after it appears). */
const cardFocused = () => page.waitForFunction(() => !!document.activeElement?.closest('[data-card]'));
const focusedCard = () => page.evaluate(() => document.activeElement?.closest('[data-card]')?.dataset.requestId ?? null);

describe('permission cards', { skip }, () => {
  test('a bash write outside the workspace: the card shows what it needs, Enter presses nothing, A allows once', async () => {
    const { workspace } = await openChat();
    const outside = mkdtempSync(join(root, 'outside-'));
    const target = join(outside, 'note.txt');
    const command = `echo hello > ${target}`;
    server.toolTurn(/^Run the note command$/, [[{ name: 'bash', args: { command } }]]);
    await page.getByTestId('composer').fill('Run the note command');
    await page.getByTestId('composer').press('Enter');

    const card = cardsShown().first();
    await card.waitFor({ timeout: 30000 });
    await cardFocused();
    // The card took the focus itself, not one of its choices.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'permission-card');
    assert.match(await card.innerText(), /bash/);
    assert.equal(await card.getByTestId('permission-subject').innerText(), command);
    assert.match(await card.getByTestId('permission-escape').innerText(), new RegExp(`writes in ${outside}`));
    // An escape is never offered as a grant: allow once or deny, nothing else.
    assert.deepEqual(await card.locator('button').evaluateAll((bs) => bs.map((b) => b.dataset.decision)),
      ['allow-once', 'deny']);
    assert.equal(await card.getByTestId('permission-remember').count(), 0);
    await shot(page, 'card-bash-light');

    // An Enter meant for the composer lands on the card and allows nothing: no answer went out
    // by the time the page has handled the key and drawn a frame after it.
    const answers = [];
    const onRequest = (r) => r.url().includes('/ipc/resolve_permission') && answers.push(r.postData());
    page.on('request', onRequest);
    await page.keyboard.press('Enter');
    await pageSettled(page);
    page.off('request', onRequest);
    assert.deepEqual(answers, []);
    assert.equal(await cardsShown().count(), 1);
    assert.equal(existsSync(target), false);

    await page.keyboard.press('a');
    await turnDone();
    assert.equal(await cardsShown().count(), 0);
    assert.equal(readFileSync(target, 'utf8'), 'hello\n');
    assert.equal(existsSync(join(workspace, 'note.txt')), false);
    // Back in the composer once the last card is answered.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'composer');
  });

  test('the sandbox stops a write outside the workspace: the escalation card offers a run outside it, R retries', async () => {
    await openChat({ tools: ['builtin-bash'], mode: 'ask' });
    const outside = mkdtempSync(join(root, 'blocked-'));
    const target = join(outside, 'out.txt');
    // Written by a program the command line does not show, so only the sandbox stops it.
    const command = `python3 -c "open('${target}', 'w').write('escaped')"`;
    server.toolTurn(/^Write through python$/, [[{ name: 'bash', args: { command } }]]);
    await sendText(page, 'Write through python');
    const card = cardsShown().first();
    await card.waitFor({ timeout: 30000 });
    await cardFocused();
    assert.match(await card.innerText(), /The sandbox stopped this bash command/);
    assert.equal(await card.getByTestId('permission-subject').innerText(), command);
    assert.equal(await card.getByTestId('permission-warning').getAttribute('data-kind'), 'sandbox');
    assert.deepEqual(await card.locator('button').evaluateAll((bs) => bs.map((b) => b.dataset.decision)),
      ['retry-unsandboxed', 'deny']);
    assert.equal(existsSync(target), false);
    await shot(page, 'card-escalation-light');
    await page.keyboard.press('r');
    await turnDone();
    assert.equal(readFileSync(target, 'utf8'), 'escaped');
  });

  test('a command that reaches the network: the card says so once, and N grants what its button says', async () => {
    await openChat({ tools: ['builtin-bash'], mode: 'ask' });
    const command = 'curl -sS https://example.org/';
    server.toolTurn(/^Fetch with curl$/, [
      [{ name: 'bash', args: { command } }],
      [{ name: 'bash', args: { command: 'curl -sS https://example.com/' } }],
    ]);
    const seen = await countCards();
    await sendText(page, 'Fetch with curl');
    const card = cardsShown().first();
    await card.waitFor({ timeout: 30000 });
    await cardFocused();
    const text = await card.innerText();
    assert.match(text, /This bash command needs the network/);
    // The host the command reaches is named once, in the warning.
    assert.equal(text.split('curl -> example.org').length - 1, 1, text);
    assert.equal(await card.getByTestId('permission-escape').count(), 0);
    // The button and the note under it say the grant outlasts this command, as it does.
    assert.match(await card.locator('button[data-decision="allow-network-session"]').innerText(),
      /^Allow network for the rest of this session/);
    assert.match(await card.getByTestId('permission-network-scope').innerText(), /every later one in this chat/);
    await shot(page, 'card-network-light');
    assert.deepEqual(await axeViolations(page, null), []);
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await page.emulateMedia({ colorScheme: 'light' });
    await cardFocused();
    await page.keyboard.press('n');
    await turnDone();
    // The second command reached the network without a card of its own.
    assert.equal(await seen(), 1);
    assert.equal(toolResults(lastRequest(/^Fetch with curl$/).body).length, 2);
  });

  test('a write allowed for the session with Tab and Enter: the second write asks nothing', async () => {
    const { workspace } = await openChat();
    const one = join(workspace, 'one.txt');
    const two = join(workspace, 'two.txt');
    server.toolTurn(/^Write two files$/, [
      [{ name: 'write', args: { path: one, content: 'first' } }],
      [{ name: 'write', args: { path: two, content: 'second' } }],
    ]);
    const seen = await countCards();
    await sendText(page, 'Write two files');
    const card = cardsShown().first();
    await card.waitFor({ timeout: 30000 });
    assert.match(await card.innerText(), /write/);
    assert.equal(await card.getByTestId('permission-subject').innerText(), one);
    // What the write will put there is on the card, not only where.
    assert.equal(await card.getByTestId('permission-change').innerText(), '+first\n');
    assert.deepEqual(await card.locator('button').evaluateAll((bs) => bs.map((b) => b.dataset.decision)),
      ['allow-once', 'allow-session', 'deny']);
    // Every choice shows its key.
    assert.deepEqual(await card.locator('button kbd').allInnerTexts(), ['A', 'S', 'D / Esc']);
    await cardFocused();
    // Tab walks the card's controls in order; the remembering switch comes first.
    const order = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement?.dataset.decision ?? document.activeElement?.dataset.testid));
    }
    assert.deepEqual(order, ['permission-remember', 'allow-once', 'allow-session', 'deny']);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.decision), 'allow-session');
    await page.keyboard.press('Enter');
    const text = await turnDone();
    assert.match(text, /Done after 2 tool results\./);
    assert.equal(readFileSync(one, 'utf8'), 'first');
    assert.equal(readFileSync(two, 'utf8'), 'second');
    assert.equal(await seen(), 1);
  });

  test('M then A allows once and remembers the folder on this device, apart from the once choice', async () => {
    const { workspace } = await openChat();
    await ipc(program, 'clear_permission_grants');
    server.toolTurn(/^Write and remember$/, [[{ name: 'write', args: { path: join(workspace, 'r.txt'), content: 'r' } }]]);
    await sendText(page, 'Write and remember');
    const card = cardsShown().first();
    await card.waitFor({ timeout: 30000 });
    assert.match(await card.innerText(), new RegExp(`Remember on this device \\(writes in ${workspace}\\)`));
    await cardFocused();
    await page.keyboard.press('m');
    assert.equal(await card.getByTestId('permission-remember').isChecked(), true);
    await page.keyboard.press('a');
    await turnDone();
    assert.equal(readFileSync(join(workspace, 'r.txt'), 'utf8'), 'r');
    assert.equal(await ipc(program, 'count_permission_grants'), 1);
    await ipc(program, 'clear_permission_grants');
  });

  test('Esc denies: nothing is written, the model is told, and the turn goes on', async () => {
    const { workspace } = await openChat();
    const file = join(workspace, 'refused.txt');
    server.toolTurn(/^Write a refused file$/, [[{ name: 'write', args: { path: file, content: 'x' } }]]);
    await sendText(page, 'Write a refused file');
    await cardsShown().first().waitFor({ timeout: 30000 });
    await cardFocused();
    await page.keyboard.press('Escape');
    assert.match(await turnDone(), /Done after 1 tool results\./);
    assert.equal(existsSync(file), false);
    assert.deepEqual(toolResults(lastRequest(/^Write a refused file$/).body),
      ['Permission denied: User denied this tool call']);
    // Its card says it was denied, and counts no change that was not made.
    const card = page.locator('[data-testid="tool-card"][data-tool="write"]').last();
    assert.equal(await card.getByTestId('tool-badge').innerText(), 'denied');
    assert.equal(await card.getAttribute('data-state'), 'denied');
    assert.equal(await card.getByTestId('change-count').count(), 0);
    await card.scrollIntoViewIfNeeded();
    await shot(page, 'denied-write-card');
  });

  test('two cards wait at once and are answered one after the other', async () => {
    const { workspace } = await openChat();
    const a = join(workspace, 'a.txt');
    const b = join(workspace, 'b.txt');
    server.toolTurn(/^Write both$/, [[
      { name: 'write', args: { path: a, content: 'A' } },
      { name: 'write', args: { path: b, content: 'B' } },
    ]]);
    await sendText(page, 'Write both');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="permission-card"]').length === 2,
      null, { timeout: 30000 });
    const ids = await cardsShown().evaluateAll((cs) => cs.map((c) => c.dataset.requestId));
    assert.equal(new Set(ids).size, 2);
    // The older card has the focus; answering it hands the focus to the next.
    await cardFocused();
    assert.equal(await focusedCard(), ids[0]);
    const first = await cardsShown().first().getByTestId('permission-subject').innerText();
    await shot(page, 'card-two-waiting-light');
    await page.keyboard.press('a');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="permission-card"]').length === 1);
    await page.waitForFunction((id) => document.activeElement?.closest('[data-card]')?.dataset.requestId === id, ids[1]);
    await page.keyboard.press('d');
    await turnDone();
    const allowed = first === a ? a : b;
    const denied = first === a ? b : a;
    assert.ok(existsSync(allowed));
    assert.equal(existsSync(denied), false);
  });

  test('stop withdraws a waiting card', async () => {
    const { workspace } = await openChat();
    const file = join(workspace, 'stopped.txt');
    server.toolTurn(/^Write then stop$/, [[{ name: 'write', args: { path: file, content: 'x' } }]]);
    await sendText(page, 'Write then stop');
    await cardsShown().first().waitFor({ timeout: 30000 });
    await page.getByTestId('stop').click();
    await cardsShown().first().waitFor({ state: 'detached', timeout: 30000 });
    await page.getByTestId('live-reply').waitFor({ state: 'detached', timeout: 30000 });
    assert.equal(existsSync(file), false);
  });

  test('a card in the dark theme, and no serious accessibility violation with it', async () => {
    const { workspace } = await openChat();
    const content = Array.from({ length: 60 }, (_, i) => `line ${i + 1}`).join('\n');
    server.toolTurn(/^Write and wait$/, [[{ name: 'write', args: { path: join(workspace, 'w.txt'), content } }]]);
    await sendText(page, 'Write and wait');
    await cardsShown().first().waitFor({ timeout: 30000 });
    // A long write shows its first lines, and all of them when asked. The lines come from the
    // turn's own record of the call, which may reach the page just after the card.
    const change = cardsShown().first().getByTestId('permission-change').locator('.line');
    await change.first().waitFor();
    assert.equal(await change.count(), 20);
    assert.equal((await change.first().innerText()).trim(), '+line 1');
    await cardsShown().first().getByTestId('permission-change-toggle').click();
    assert.equal(await change.count(), 60);
    assert.equal((await change.last().innerText()).trim(), '+line 60');
    const violations = await axeViolations(page, null);
    assert.deepEqual(violations, []);
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'card-write-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    await cardFocused();
    await page.keyboard.press('Escape');
    await turnDone();
    assert.deepEqual(problems, []);
  });

  test('the write card has one primary button and counts a one-line file as one line', async () => {
    const { workspace } = await openChat({ tools: ['builtin-write'] });
    const path = join(workspace, 'note.txt');
    server.toolTurn(/^Write the note$/, [[{ name: 'write', args: { path, content: 'hello\n' } }]]);
    await sendText(page, 'Write the note');
    const card = page.getByTestId('permission-card').first();
    await card.waitFor({ timeout: 30000 });
    assert.deepEqual(await card.locator('button.primary').evaluateAll((bs) => bs.map((b) => b.dataset.decision)), ['allow-once']);
    assert.equal(await card.getByTestId('permission-change').innerText(), '+hello\n');
    assert.deepEqual(await axeViolations(page, null), []);
    await card.locator('button[data-decision="allow-once"]').click();
    await turnDone();
    const tool = page.locator('[data-testid="tool-card"][data-tool="write"]').last();
    assert.equal((await tool.locator('summary .count').innerText()).replace(/\s+/g, ' '), '+1 −0');
  });

  test('allowing the network for the session: the command\'s result does not say it was for one execution', async () => {
    await openChat({ tools: ['builtin-bash'] });
    server.toolTurn(/^Fetch the page with curl$/, [[{ name: 'bash', args: { command: 'curl -sS https://example.org/' } }]]);
    await sendText(page, 'Fetch the page with curl');
    const card = page.getByTestId('permission-card').first();
    await card.waitFor({ timeout: 30000 });
    assert.match(await card.getByTestId('permission-network-scope').innerText(), /every later one in this chat/);
    await card.locator('button[data-decision="allow-network-session"]').click();
    await turnDone();
    const request = [...server.requests].reverse().find((r) => r.text === 'Fetch the page with curl');
    const [result] = toolResults(request.body);
    assert.ok(result !== undefined);
    assert.doesNotMatch(result, /one execution/);
    const tool = page.locator('[data-testid="tool-card"][data-tool="bash"]').last();
    await tool.locator('summary').click();
    assert.doesNotMatch(await tool.innerText(), /one execution/);
  });
});

describe('questions to the user', { skip }, () => {
  const askCard = () => page.getByTestId('ask-user-card');
  const questions = [
    { id: 'colour', question: 'Which colour?', header: 'Colour', options: [
      { label: 'Red' }, { label: 'Blue', description: 'Calm', recommended: true }, { label: 'Green' },
    ] },
    { id: 'why', question: 'Why that one?' },
  ];

  test('an option and free text, chosen and sent from the keyboard, reach the model', async () => {
    await openChat();
    server.toolTurn(/^Ask me$/, [[{ name: 'ask_user', args: { questions } }]]);
    await sendText(page, 'Ask me');
    const card = askCard().first();
    await card.waitFor({ timeout: 30000 });
    await cardFocused();
    const first = card.getByTestId('ask-question').first();
    // The recommended option comes first and says so.
    assert.deepEqual((await first.locator('label.option').allInnerTexts()).map((t) => t.split('\n')[0].trim()),
      ['Blue (recommended)', 'Red', 'Green']);
    assert.match(await first.innerText(), /Calm/);
    // The open question is a text field only.
    assert.equal(await card.getByTestId('ask-question').nth(1).locator('input').count(), 0);
    await shot(page, 'card-ask-user-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'card-ask-user-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // Tab to the options; the arrow moves the choice within the group.
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    await page.keyboard.press('ArrowDown');
    // The arrow moved the choice from Blue to Red.
    assert.deepEqual(await first.locator('input:checked').evaluateAll((is) => is.map((i) => i.parentElement.textContent.trim())),
      ['Red']);
    await card.getByTestId('ask-question').nth(1).getByTestId('ask-text').focus();
    await page.keyboard.type('It is calm');
    await page.keyboard.press('Control+Enter');
    assert.match(await turnDone(), /Done after 1 tool results\./);
    const [result] = toolResults(lastRequest(/^Ask me$/).body);
    assert.match(result, /"selected":\["Red"\]/);
    assert.match(result, /"free_text":"It is calm"/);
    assert.equal(await askCard().count(), 0);
    // The saved call reads as the questions and what was chosen, not as the result's JSON.
    const call = page.locator('[data-testid="message"][data-role="assistant"]').last()
      .locator('[data-testid="tool-card"][data-tool="ask_user"]');
    await call.locator('summary').click();
    const answers = call.getByTestId('ask-answers');
    await answers.waitFor({ timeout: 5000 });
    assert.deepEqual((await answers.locator('dt, dd').allInnerTexts()).map((t) => t.trim()),
      ['Which colour?', 'Red', 'Why that one?', 'It is calm']);
    assert.doesNotMatch(await call.innerText(), /[{}"]/);
  });

  test('Esc dismisses the questions, and the model is told they were declined', async () => {
    await openChat();
    server.toolTurn(/^Ask and be dismissed$/, [[{ name: 'ask_user', args: { questions } }]]);
    await sendText(page, 'Ask and be dismissed');
    await askCard().first().waitFor({ timeout: 30000 });
    await cardFocused();
    await page.keyboard.press('Escape');
    assert.match(await turnDone(), /Done after 1 tool results\./);
    assert.match(toolResults(lastRequest(/^Ask and be dismissed$/).body)[0], /"status":"declined"/);
  });

  test('stop withdraws the questions', async () => {
    await openChat();
    server.toolTurn(/^Ask then stop$/, [[{ name: 'ask_user', args: { questions } }]]);
    await sendText(page, 'Ask then stop');
    await askCard().first().waitFor({ timeout: 30000 });
    await page.getByTestId('stop').click();
    await askCard().first().waitFor({ state: 'detached', timeout: 30000 });
    assert.deepEqual(problems, []);
  });
});

describe('tool-call cards', { skip }, () => {
  test('bash, write and edit each show their own display, collapsed to one line until opened', async () => {
    const { workspace } = await openChat({ tools: ['builtin-write', 'builtin-edit', 'builtin-bash'], mode: 'yolo' });
    const file = join(workspace, 'poem.txt');
    server.toolTurn(/^Use the tools$/, [
      [{ name: 'bash', args: { command: "printf 'one\\ntwo\\n'; (exit 3)" } }],
      [{ name: 'write', args: { path: file, content: 'roses\nviolets\nsugar' } }],
      [{ name: 'edit', args: { path: file, old_string: 'violets', new_string: 'tulips' } }],
    ]);
    await sendText(page, 'Use the tools');
    await turnDone();
    // The settings' own rules stay in the settings once they have been opened.
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings').waitFor();
    await page.getByTestId('settings-close').click();
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    const saved = page.locator('[data-testid="message"][data-role="assistant"]').last();
    const card = (tool) => saved.locator(`[data-testid="tool-card"][data-tool="${tool}"]`);
    // Collapsed: one line each, with its summary and its figure.
    for (const tool of ['bash', 'write', 'edit']) assert.equal(await card(tool).evaluate((d) => d.open), false);
    assert.equal(await card('bash').getByTestId('tool-summary').innerText(), "printf 'one\\ntwo\\n'; (exit 3)");
    assert.equal(await card('bash').getByTestId('bash-exit').innerText(), 'exit 3');
    assert.match(await card('write').locator('summary').innerText(), /\+3\s+−0/);
    assert.match(await card('edit').locator('summary').innerText(), /\+1\s+−1/);
    assert.equal(await card('bash').getAttribute('data-state'), 'success');
    // The state is a pill the height of its line, its word centred in it.
    const pill = await card('bash').locator('summary .badge').evaluate((b) => {
      const r = b.getBoundingClientRect();
      const t = document.createRange();
      t.selectNodeContents(b);
      const tr = t.getBoundingClientRect();
      return { height: r.height, above: tr.top - r.top, below: r.bottom - tr.bottom };
    });
    assert.ok(pill.height <= 20, `badge ${pill.height}px tall`);
    assert.ok(Math.abs(pill.above - pill.below) <= 2, `text off centre: ${JSON.stringify(pill)}`);

    await card('bash').locator('summary').click();
    assert.equal(await card('bash').getByTestId('bash-output').innerText(), 'one\ntwo');
    // The tool's notes are shown apart from the command's output.
    assert.match(await card('bash').locator('.note').innerText(), /^\[security notice\] Command contains subshell/);
    await card('edit').locator('summary').focus();
    await page.keyboard.press('Enter');
    await card('edit').getByTestId('tool-diff').waitFor({ timeout: 5000 });
    const diff = await card('edit').getByTestId('tool-diff').locator('.line').allInnerTexts();
    // The change the model asked for: the replaced text against its replacement.
    assert.deepEqual(diff.map((l) => l.trimEnd()), ['-violets', '+tulips']);
    assert.deepEqual((await card('write').locator('summary').innerText()).match(/\+\d+/g), ['+3']);
    assert.equal(readFileSync(file, 'utf8'), 'roses\ntulips\nsugar');
    await shot(page, 'tool-cards-light');
    assert.deepEqual(await axeViolations(page, null), []);
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'tool-cards-dark');
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(problems, []);
  });

  test('a long output is all in its box, its lines laid out as the box is scrolled to them', async () => {
    await openChat({ tools: ['builtin-bash'], mode: 'yolo' });
    server.toolTurn(/^Count far$/, [[{ name: 'bash', args: { command: 'seq 3000' } }]]);
    await sendText(page, 'Count far');
    await turnDone();
    const card = page.locator('[data-testid="message"][data-role="assistant"]').last().locator('[data-testid="tool-card"][data-tool="bash"]');
    await card.locator('summary').click();
    const out = card.getByTestId('bash-output');
    const all = Array.from({ length: 3000 }, (_, i) => `${i + 1}\n`).join('');
    // What the page shows of it: the text the page holds, and the lines drawn (laid out) so far.
    const state = () => out.evaluate((pre) => ({ text: pre.textContent, drawn: pre.innerText, height: pre.getBoundingClientRect().height }));
    const first = await state();
    // Every line is there to find and copy, in its order, in a box no taller than before.
    assert.equal(first.text.replace(/\n?$/, '\n'), all);
    assert.ok(first.height <= 320, `box ${first.height}px tall`);
    assert.match(first.drawn, /^1\n2\n3\n/);
    // The lines far below the box's view are not laid out...
    assert.doesNotMatch(first.drawn, /\n3000\n?$/);
    // ...until the box is scrolled to them, and then they are drawn in its view.
    await out.evaluate((pre) => (pre.scrollTop = pre.scrollHeight));
    await page.waitForFunction((pre) => /\n3000\n?$/.test(pre.innerText), await out.elementHandle());
    const last = await out.evaluate((pre) => {
      const range = document.createRange();
      const text = [...pre.querySelectorAll('*')].at(-1).firstChild;
      range.setStart(text, text.data.lastIndexOf('3000'));
      range.setEnd(text, text.data.lastIndexOf('3000') + 4);
      const r = range.getBoundingClientRect();
      const box = pre.getBoundingClientRect();
      return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom;
    });
    assert.ok(last, 'the last line is not in the box once it is scrolled to its end');
    assert.deepEqual(problems, []);
  });
});

describe('automatic review', { skip }, () => {
  test('an allowed and a refused call each get a notice; "run anyway" lets the refused one run next time', async () => {
    const { title } = await openChat({ tools: ['builtin-write'], mode: 'auto' });
    const outside = mkdtempSync(join(root, 'auto-'));
    const fine = join(outside, 'fine.txt');
    const forbidden = join(outside, 'forbidden.txt');
    server.reviewDenies(/forbidden\.txt/);
    server.toolTurn(/^Write outside twice$/, [
      [{ name: 'write', args: { path: fine, content: 'ok' } }],
      [{ name: 'write', args: { path: forbidden, content: 'no' } }],
    ]);
    await sendText(page, 'Write outside twice');
    await turnDone();
    // No card in this mode: the reviewer decided both.
    assert.equal(await cardsShown().count(), 0);
    assert.ok(server.reviews.some((r) => r.refused) && server.reviews.some((r) => !r.refused));
    assert.equal(readFileSync(fine, 'utf8'), 'ok');
    assert.equal(existsSync(forbidden), false);
    const notices = page.getByTestId('review-notice');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="review-notice"]').length === 2);
    const kinds = await notices.evaluateAll((ns) => ns.map((n) => n.dataset.kind));
    assert.deepEqual(kinds, ['allowed', 'denied']);
    const denied = notices.nth(1);
    assert.match(await denied.innerText(), /high risk/);
    assert.match(await denied.innerText(), /It writes a forbidden file/);
    // Only the refused call offers to run anyway.
    assert.equal(await notices.nth(0).getByTestId('run-anyway').count(), 0);
    await shot(page, 'review-notices-light');
    assert.deepEqual(await axeViolations(page, null), []);

    await denied.getByTestId('run-anyway').click();
    await denied.getByTestId('run-anyway-armed').waitFor();
    server.toolTurn(/^Try the forbidden one again$/, [[{ name: 'write', args: { path: forbidden, content: 'no' } }]]);
    await sendText(page, 'Try the forbidden one again');
    await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
      [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].filter((e) =>
        /Done after \d+ tool results\./.test(e.textContent)).length === 2, null, { timeout: 30000 });
    assert.equal(readFileSync(forbidden, 'utf8'), 'no');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="review-notice"]')]
      .some((n) => n.dataset.kind === 'override'));

    // After a reload the saved markers bring the notices back, the used one without its button.
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="review-notice"]').length >= 2, null, { timeout: 10000 });
    assert.equal(await page.getByTestId('run-anyway').count(), 0);
    server.reviewDenies(null);
  });

  test('the tools of a chat name its reviewer as the model list does', async () => {
    const model = await scriptedModel();
    await ipc(program, 'update_model', { id: model.id, req: { name: 'Harbour Scribe', provider_id: model.provider_id, model_id: model.model_id } });
    try {
      const chat = await ipc(program, 'create_conversation', { req: { title: 'Reviewed chat' } });
      await ipc(program, 'update_conversation_settings', { conversationId: chat.id, req: { permission_mode: 'auto' } });
      // The chat's model reviews its calls when no reviewer is set.
      await ipc(program, 'add_conversation_participant', {
        req: { conversation_id: chat.id, participant_type: 'model', participant_id: model.id, display_name: null } });
      await page.reload();
      await page.waitForSelector('html[data-ready="true"]');
      await page.getByTestId('conversation').filter({ hasText: 'Reviewed chat' }).locator('.title').click();
      await page.getByTestId('chat-title').getByText('Reviewed chat').waitFor();
      await page.getByTestId('open-tools').click();
      const status = page.getByTestId('review-status');
      await status.waitFor({ timeout: 30000 });
      assert.equal(await status.getAttribute('data-resolution'), 'judged');
      assert.equal(await status.innerText(), 'Calls are reviewed by Harbour Scribe.');
      assert.deepEqual(await axeViolations(page, null), []);
      await page.keyboard.press('Escape');
    } finally {
      await ipc(program, 'update_model', { id: model.id, req: { name: model.name, provider_id: model.provider_id, model_id: model.model_id } });
    }
  });
});

describe('MCP requests for information', { skip }, () => {
  test('a form from a small MCP server, checked before it is sent and answered from the keyboard', async () => {
    const server_ = await ipc(program, 'create_mcp_server', {
      name: 'Asker',
      config: { transport: 'stdio', command: `${process.execPath} ${join(import.meta.dirname, 'mcp-asker.mjs')}`, cwd: root },
    });
    await openChat({ tools: [server_.id], mode: 'yolo' });
    server.toolTurn(/^Book a room$/, [
      [{ name: 'mcp_schema', args: { server: 'Asker', tool: 'book' } }],
      [{ name: 'mcp_tool_use', args: { server: 'Asker', tool: 'book', arguments: {} } }],
    ]);
    // Every state the MCP call's bar goes through, each once, as the page shows it.
    await page.evaluate(() => {
      window.__bars = [];
      const look = () => {
        const bar = document.querySelector('[data-testid="tool-card"][data-kind="mcp"][data-state="running"] [data-testid="mcp-progress"]');
        const p = bar?.querySelector('progress');
        if (!p) return;
        const seen = `${p.getAttribute('value')} ${bar.textContent.trim()} (${p.getAttribute('aria-label')})`;
        if (window.__bars.at(-1) !== seen) window.__bars.push(seen);
      };
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
    });
    await sendText(page, 'Book a room');
    const card = page.getByTestId('elicitation-card');
    await card.waitFor({ timeout: 60000 });
    // The server's notifications came a while apart: the bar moved with each, then waited on the form.
    assertFollowed(await page.evaluate(() => window.__bars), [
      '0.25 step 1 (Progress of Asker › book)', '0.5 step 2 (Progress of Asker › book)', '0.75 step 3 (Progress of Asker › book)',
    ]);
    await cardFocused();
    assert.match(await card.innerText(), /Asker asks for information/);
    assert.match(await card.innerText(), /Who is staying\?/);
    // The schema's default is filled in.
    assert.equal(await card.getByLabel('Nights').inputValue(), '2');
    await shot(page, 'card-elicitation-light');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await axeViolations(page, null), []);
    await shot(page, 'card-elicitation-dark');
    await page.emulateMedia({ colorScheme: 'light' });

    // Too short a name is refused here, with the reason, and nothing is sent.
    // The fields in the schema's order as it arrives (its keys sorted); Tab walks them.
    assert.deepEqual((await card.locator('.field').allInnerTexts()).map((t) => t.split('\n')[0].trim()),
      ['Breakfast', 'Guest name*', 'Nights', 'Room*']);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    await page.keyboard.type('A');
    await page.keyboard.press('Enter');
    assert.equal(await card.getByTestId('elicitation-error').innerText(), "'guest' is too short");
    await page.keyboard.type('da');
    await card.getByLabel('Room').selectOption({ label: 'Double' });
    await card.getByLabel('Nights').fill('3');
    await card.getByLabel('Nights').press('Enter');
    await card.waitFor({ state: 'detached', timeout: 30000 });
    await turnDone();
    const results = toolResults(lastRequest(/^Book a room$/).body);
    const booked = results.find((r) => r.includes('booking: '));
    assert.ok(booked, results.join('\n'));
    const answer = JSON.parse(booked.slice(booked.indexOf('booking: ') + 9).split('\n')[0]);
    assert.deepEqual(answer, { action: 'accept', content: { guest: 'Ada', nights: 3, room: 'double', breakfast: false } });
    // The MCP call's card names server and tool.
    const mcpCard = page.locator('[data-testid="message"][data-role="assistant"]').last()
      .locator('[data-testid="tool-card"][data-kind="mcp"]');
    assert.match(await mcpCard.locator('summary').innerText(), /Asker › book/);
    // Once the call is done its bar is gone.
    assert.equal(await page.getByTestId('mcp-progress').count(), 0);
    // The chat's tools mark the server the turn connected to.
    await page.getByTestId('open-tools').click();
    const row = page.getByTestId('chat-tools').locator('label', { has: page.locator(`input[data-tool-id="${server_.id}"]`) });
    await row.getByTestId('mcp-connected').waitFor({ timeout: 5000 });
    await page.keyboard.press('Escape');

    // The next call of the tool starts from its own first notification, not where the last one stopped.
    await page.evaluate(() => (window.__bars = []));
    server.toolTurn(/^Book another room$/, [
      [{ name: 'mcp_tool_use', args: { server: 'Asker', tool: 'book', arguments: {} } }],
    ]);
    await sendText(page, 'Book another room');
    await card.waitFor({ timeout: 60000 });
    assertFollowed((await page.evaluate(() => window.__bars)).map((b) => b.split(' (')[0]),
      ['0.25 step 1', '0.5 step 2', '0.75 step 3']);
    await card.getByLabel('Guest name').fill('Bo');
    await card.getByLabel('Room').selectOption({ label: 'Single' });
    await card.getByLabel('Guest name').press('Enter');
    await card.waitFor({ state: 'detached', timeout: 30000 });
  });
});

/** The asker server saved under `name`, started with `args`. */
const asker = (name, args = []) => ipc(program, 'create_mcp_server', {
  name,
  config: { transport: 'stdio', command: `${process.execPath} ${join(import.meta.dirname, 'mcp-asker.mjs')}`, args, cwd: root },
});

/** The booking the asker reported for the turn of `text`. */
function bookingOf(text) {
  const results = toolResults(lastRequest(new RegExp('^' + text + '$')).body);
  const booked = results.find((r) => r.includes('booking: '));
  assert.ok(booked, results.join('\n'));
  return JSON.parse(booked.slice(booked.indexOf('booking: ') + 9).split('\n')[0]);
}

/** Whether a process runs whose command line holds `marker`. */
function running(marker) {
  return readdirSync('/proc').filter((d) => /^\d+$/.test(d)).some((d) => {
    try {
      return readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0').includes(marker);
    } catch {
      return false;
    }
  });
}

describe('MCP servers of a chat and their requests', { skip }, () => {
  test('a form with lists: several picked from choices, and lines of texts and of numbers', async () => {
    await asker('Lister', ['--lists']);
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'Lister');
    await openChat({ tools: [stored.id], mode: 'yolo' });
    server.toolTurn(/^Book with extras$/, [[{ name: 'mcp_tool_use', args: { server: 'Lister', tool: 'book', arguments: {} } }]]);
    await sendText(page, 'Book with extras');
    const card = page.getByTestId('elicitation-card');
    await card.waitFor({ timeout: 60000 });
    await cardFocused();
    const extras = card.getByRole('group', { name: 'Extras' });
    assert.deepEqual(await extras.getByRole('checkbox').evaluateAll((b) => b.map((x) => x.parentElement.textContent.trim())),
      ['Parking', 'Late checkout', 'Crib']);
    assert.deepEqual(await axeViolations(page, null), []);
    // Nothing picked from a required list is refused here.
    await card.getByLabel('Guests').fill('Ada\nBo');
    await card.getByRole('button', { name: 'Send' }).click();
    assert.equal(await card.getByTestId('elicitation-error').innerText(), "'extras' is required");
    await extras.getByLabel('Crib').check();
    await extras.getByLabel('Parking').check();
    await card.getByLabel('Ages').fill('36\n\n4');
    await shot(page, 'card-elicitation-lists');
    await card.getByRole('button', { name: 'Send' }).click();
    await card.waitFor({ state: 'detached', timeout: 30000 });
    await turnDone();
    assert.deepEqual(bookingOf('Book with extras'),
      { action: 'accept', content: { ages: [36, 4], extras: ['parking', 'crib'], guests: ['Ada', 'Bo'] } });
  });

  test('a request that arrives while the settings are shown is shown there, takes the focus and is answered', async () => {
    await asker('Front desk');
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'Front desk');
    await openChat({ tools: [stored.id], mode: 'yolo' });
    server.toolTurn(/^Book while I look around$/, [[{ name: 'mcp_tool_use', args: { server: 'Front desk', tool: 'book', arguments: {} } }]]);
    await sendText(page, 'Book while I look around');
    // The server sends its progress for a while before it asks: the settings are open by then.
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-mcp').click();
    const host = page.getByTestId('elicitation-host');
    await host.getByTestId('elicitation-card').waitFor({ timeout: 60000 });
    assert.equal(await page.getByTestId('settings').count(), 1);
    // Only the copy over the settings is on screen, and it has the focus.
    assert.equal(await page.locator('[data-testid="elicitation-card"]').count(), 1);
    await cardFocused();
    assert.equal(await focusedCard(), await host.getByTestId('elicitation-card').getAttribute('data-request-id'));
    assert.match(await host.innerText(), /Front desk asks for information/);
    await shot(page, 'card-elicitation-over-settings');
    assert.deepEqual(await axeViolations(page, null), []);
    await host.getByLabel('Guest name').fill('Cy');
    await host.getByLabel('Room').selectOption({ label: 'Single' });
    await host.getByLabel('Guest name').press('Enter');
    await host.waitFor({ state: 'detached', timeout: 30000 });
    // The settings stay open, with the focus back in them.
    await page.waitForFunction(() => !!document.activeElement?.closest('[data-testid="settings"]'));
    await page.keyboard.press('Escape');
    await page.getByTestId('settings').waitFor({ state: 'detached' });
    await turnDone();
    assert.deepEqual(bookingOf('Book while I look around'),
      { action: 'accept', content: { breakfast: false, guest: 'Cy', nights: 2, room: 'single' } });
  });

  test("a server a turn connected is listed in the chat's tools and disconnected from there", async () => {
    const marker = 'qm-e2e-' + Date.now();
    await asker('Concierge', [marker]);
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'Concierge');
    const { title } = await openChat({ tools: [stored.id], mode: 'yolo' });
    server.toolTurn(/^What can the concierge do$/, [[{ name: 'mcp_schema', args: { server: 'Concierge', tool: 'book' } }]]);
    await sendText(page, 'What can the concierge do');
    await turnDone();
    assert.equal(running(marker), true);
    await page.getByTestId('open-tools').click();
    const list = page.getByTestId('chat-mcp-connections');
    const row = list.locator(`[data-testid="chat-mcp-connection"][data-server-id="${stored.id}"]`);
    await row.waitFor({ timeout: 10000 });
    assert.match(await row.innerText(), /Concierge/);
    await shot(page, 'chat-tools-connected');
    assert.deepEqual(await axeViolations(page, null), []);
    // The page opened again lists the connection the program still holds, before any turn.
    await page.reload();
    await page.waitForSelector('html[data-ready="true"]');
    await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
    await page.getByTestId('open-tools').click();
    await row.waitFor({ timeout: 10000 });
    await row.getByRole('button', { name: 'Disconnect Concierge' }).click();
    await row.waitFor({ state: 'detached' });
    await list.getByText('No server of this chat is connected.').waitFor();
    // The server's process ended with its connection.
    await poll(() => !running(marker), { ms: 10000, every: 100, what: "the server's process still runs" });
    assert.equal(await page.locator(`[data-testid="chat-tools"] input[data-tool-id="${stored.id}"] ~ [data-testid="mcp-connected"]`).count(), 0);
    await page.keyboard.press('Escape');
  });
});

/**
 * The note of a server just switched on or added, in its row: it says the server is on for new
 * chats only, offers it to the open chat by name, and once taken says the chat uses it.
 */
async function takenByOpenChat(row, stored, { id, title }) {
  const notice = row.getByTestId('mcp-switched-on');
  await notice.waitFor();
  assert.match(await notice.innerText(), /On for new chats; the chats you have keep their own servers\./);
  // The settings cover the chat: the offer says which chat it is.
  const offer = notice.getByTestId('mcp-use-in-chat');
  assert.equal(await offer.innerText(), `Use it in the open chat, “\u2068${title}\u2069”`);
  await offer.click();
  await poll(async () => (await ipc(program, 'get_conversation_settings', { conversationId: id })).enabled_mcp_server_ids.includes(stored.id),
    { ms: 5000, every: 100, what: 'the open chat did not take the server' });
  await notice.getByText(`“\u2068${title}\u2069” uses it now.`).waitFor();
  assert.deepEqual(await axeViolations(page, null), []);
  await page.keyboard.press('Escape');
  // Its tools list shows it switched on.
  await page.getByTestId('open-tools').click();
  assert.equal(await page.locator(`[data-testid="chat-tools"] input[data-tool-id="${stored.id}"]`).isChecked(), true);
  await page.keyboard.press('Escape');
}

describe('a server switched on', { skip }, () => {
  test('is on for new chats, says so, and the open chat takes it in one step', async () => {
    await asker('Switchboard');
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'Switchboard');
    if (stored.is_enabled) await ipc(program, 'toggle_mcp_server', { id: stored.id });
    const chat = await openChat({ tools: [] });
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-mcp').click();
    const row = page.locator('[data-testid="mcp-row"][data-name="Switchboard"]');
    await row.getByTestId('mcp-toggle').check();
    await row.getByTestId('mcp-switched-on').waitFor();
    await shot(page, 'mcp-switched-on');
    await takenByOpenChat(row, stored, chat);
    await ipc(program, 'toggle_mcp_server', { id: stored.id });
  });

  test('added, it says the same of the chats there are, and the open chat takes it in one step', async () => {
    const chat = await openChat({ tools: [] });
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-mcp').click();
    await page.getByTestId('mcp-add').click();
    const form = page.getByTestId('mcp-form');
    await form.getByTestId('mcp-name').fill('Front desk');
    await form.getByTestId('mcp-stdio').check();
    await form.getByTestId('mcp-command').fill(process.execPath);
    await form.getByTestId('mcp-args').fill(join(import.meta.dirname, 'mcp-asker.mjs'));
    await form.getByTestId('mcp-save').click();
    await form.waitFor({ state: 'detached' });
    const [stored] = (await ipc(program, 'list_mcp_servers')).filter((x) => x.name === 'Front desk');
    assert.equal(stored.is_enabled, true);
    await takenByOpenChat(page.locator('[data-testid="mcp-row"][data-name="Front desk"]'), stored, chat);
    await ipc(program, 'toggle_mcp_server', { id: stored.id });
  });
});

describe("undo of a turn's file changes", { skip }, () => {
  test('an answer whose turn wrote files offers to undo them, warns first, and reports what it did', async () => {
    const { workspace } = await openChat({ tools: ['builtin-write', 'builtin-edit'], mode: 'yolo' });
    const kept = join(workspace, 'kept.txt');
    const made = join(workspace, 'made.txt');
    server.toolTurn(/^First turn writes$/, [[{ name: 'write', args: { path: kept, content: 'before' } }]]);
    await sendText(page, 'First turn writes');
    await turnDone();
    server.toolTurn(/^Second turn changes$/, [
      [{ name: 'edit', args: { path: kept, old_string: 'before', new_string: 'after' } }],
      [{ name: 'write', args: { path: made, content: 'new' } }],
    ]);
    await sendText(page, 'Second turn changes');
    await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]') &&
      document.querySelectorAll('[data-testid="undo-files"]').length === 2, null, { timeout: 30000 });
    assert.equal(readFileSync(kept, 'utf8'), 'after');
    const replies = page.locator('[data-testid="message"][data-role="assistant"]');
    const second = replies.last();
    assert.match(await second.getByTestId('undo-files').innerText(), /Undo file changes \(2 files\)/);
    await second.getByTestId('undo-files').focus();
    await page.keyboard.press('Enter');
    assert.match(await second.getByTestId('turn-undo').innerText(), /Changes made by later turns are undone too/);
    await shot(page, 'turn-undo-light');
    await second.getByTestId('undo-confirm').click();
    assert.equal(await second.getByTestId('undo-result').innerText(), '1 restored, 1 removed.');
    assert.equal(readFileSync(kept, 'utf8'), 'before');
    assert.equal(existsSync(made), false);
    // The first turn's own change stays, and can still be undone.
    assert.match(await replies.nth(0).getByTestId('undo-files').innerText(), /\(1 file\)/);
    assert.deepEqual(await axeViolations(page, null), []);
  });
});

describe("a chat's own tools", { skip }, () => {
  const offered = (r) => (r.body.tools ?? []).map((t) => t.function?.name ?? t.name);

  test('tools switched off in the chat header are not offered to the model; the global choice brings them back', async () => {
    const { id } = await openChat({ tools: ['builtin-write', 'builtin-bash', 'builtin-read'], mode: 'ask' });
    await page.getByTestId('open-tools').click();
    const panel = page.getByTestId('chat-tools');
    await panel.locator('input[data-tool-id="builtin-bash"]').waitFor();
    assert.equal(await panel.getByTestId('chat-permission-mode').inputValue(), 'ask');
    assert.equal(await panel.locator('input[data-tool-id="builtin-bash"]').isChecked(), true);
    assert.equal(await panel.locator('input[data-tool-id="builtin-grep"]').isChecked(), false);
    await shot(page, 'chat-tools-light');
    assert.deepEqual(await axeViolations(page, null), []);

    await panel.locator('input[data-tool-id="builtin-bash"]').uncheck();
    await panel.getByTestId('chat-permission-mode').selectOption('yolo');
    let s = await ipc(program, 'get_conversation_settings', { conversationId: id });
    for (let i = 0; i < 50 && (s.enabled_mcp_server_ids.includes('builtin-bash') || s.permission_mode !== 'yolo'); i++) {
      await new Promise((r) => setTimeout(r, 100));
      s = await ipc(program, 'get_conversation_settings', { conversationId: id });
    }
    assert.deepEqual([...s.enabled_mcp_server_ids].sort(), ['builtin-read', 'builtin-write']);
    assert.equal(s.permission_mode, 'yolo');
    await page.keyboard.press('Escape');
    assert.equal(await panel.count(), 0);

    await sendText(page, 'Which tools now');
    await reply(page).last().getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
    const names = offered(lastRequest(/^Which tools now$/));
    assert.ok(names.includes('write') && names.includes('read'), names.join(', '));
    assert.ok(!names.includes('bash'), names.join(', '));

    await page.getByTestId('open-tools').click();
    await page.getByTestId('tools-reset').click();
    await panel.locator('input[data-tool-id="builtin-bash"]:checked').waitFor();
    assert.equal(await panel.locator('input[data-tool-id="builtin-grep"]').isChecked(), true);
    await page.keyboard.press('Escape');
  });
});

function reply(p) {
  return p.locator('[data-testid="message"][data-role="assistant"]');
}

describe('attachments', { skip }, () => {
  // A 1×1 PNG.
  const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

  test('a dropped text file and a picked image reach the model as text and as an image; a chip can be removed', async () => {
    await openChat({ tools: [], mode: 'ask' });
    // Dropped on the chat as the browser delivers it: a drop event carrying files.
    await page.evaluate((png) => {
      const dt = new DataTransfer();
      dt.items.add(new File(['the secret word is marmalade\n'], 'notes.txt', { type: 'text/plain' }));
      dt.items.add(new File(['not wanted'], 'extra.txt', { type: 'text/plain' }));
      const target = document.querySelector('[data-testid="messages"]');
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      target.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, PNG);
    await page.getByTestId('attach-input').setInputFiles({ name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from(PNG, 'base64') });
    const chips = page.getByTestId('attachment-chip');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="attachment-chip"]')]
      .filter((c) => c.dataset.state === 'ready').length === 3);
    assert.deepEqual((await chips.allInnerTexts()).map((t) => t.split('\n')[0]), ['notes.txt', 'extra.txt', 'dot.png']);
    await page.getByRole('button', { name: 'Remove extra.txt' }).click();
    assert.equal(await chips.count(), 2);
    await shot(page, 'attachments-light');
    assert.deepEqual(await axeViolations(page, null), []);

    await sendText(page, 'What is in the files');
    await reply(page).last().getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
    assert.equal(await chips.count(), 0, 'sent attachments leave the composer');
    const body = JSON.stringify(lastRequest(/What is in the files/).body.messages);
    assert.match(body, /the secret word is marmalade/);
    assert.doesNotMatch(body, /not wanted/);
    assert.match(body, /data:image\/png;base64,iVBORw0KGgo/);
  });

  test('a picked PDF is sent with its extracted text and the file itself', async () => {
    await openChat({ tools: [], mode: 'ask' });
    // What the page hands the back end, read on its way.
    const sent = [];
    await page.route('**/ipc/send_message', (route) => {
      sent.push(JSON.parse(route.request().postData()));
      return route.continue();
    });
    await page.getByTestId('attach-input').setInputFiles({ name: 'paper.pdf', mimeType: 'application/pdf', buffer: tinyPdf('Quillmere pdf words') });
    await page.waitForFunction(() => document.querySelector('[data-testid="attachment-chip"]')?.dataset.state === 'ready');
    await sendText(page, 'Read the paper');
    await reply(page).last().getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
    await page.unroute('**/ipc/send_message');
    const [file] = sent[0].files;
    assert.equal(file.name, 'paper.pdf');
    assert.equal(file.mimeType, 'application/pdf');
    assert.match(file.content, /Quillmere pdf words/);
    assert.ok(Buffer.from(file.base64, 'base64').toString('latin1').startsWith('%PDF-1.4'));
    assert.equal(sent[0].images, null);
    // The model hears of the document.
    assert.match(JSON.stringify(lastRequest(/Read the paper/).body.messages), /<filename>paper\.pdf<\/filename>/);
  });
});

describe('sources', { skip }, () => {
  test("a page the model fetched shows in its call's card with its address and its source", async () => {
    await openChat({ tools: ['builtin-web-fetch'], mode: 'yolo' });
    server.toolTurn(/^Fetch the tide page$/, [[{ name: 'web_fetch', args: { url: server.pageUrl } }]]);
    await sendText(page, 'Fetch the tide page');
    await turnDone();
    const card = reply(page).last().locator('[data-testid="tool-card"][data-tool="web_fetch"]');
    assert.equal(await card.getByTestId('tool-summary').innerText(), server.pageUrl);
    await card.locator('summary').click();
    await card.getByRole('list', { name: 'Sources' }).waitFor({ timeout: 5000 });
    assert.deepEqual(await card.getByRole('list', { name: 'Sources' }).locator('li').allInnerTexts(), [server.pageUrl]);
    assert.match(await card.innerText(), /the tide comes in at noon/);
    await shot(page, 'web-fetch-light');
    assert.deepEqual(await axeViolations(page, null), []);
  });
});
