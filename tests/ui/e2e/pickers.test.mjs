// The model and assistant pickers with hundreds of entries, in a real browser against the real
// program: an opened list holds only a window of its options, and still reads and walks as the
// whole list does: each option says where it stands, the keys reach the last one and type-ahead
// finds one far down; the assistants are not read again at each opening, and a change made
// elsewhere shows once the window is looked at again.
import assert from 'node:assert/strict';
import { before, beforeEach, describe, test } from 'node:test';
import { axeViolations, ipc, shot } from './index.mjs';
import { session, skip } from './session.mjs';

const N = 500;
const s = session({ onboarded: true });
let page;
// Each list's entries in the order the program gives them.
let models, assistants;
// The page's reads of the assistants since the test began.
let assistantReads = 0;

before(async () => {
  if (skip) return;
  await s.ready;
  page = s.page;
  const [first] = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
  const name = (i) => String(i).padStart(3, '0');
  for (let i = 0; i < N; i++) {
    await ipc(s.program, 'create_model', { req: { name: `Fleet ${name(i)}`, provider_id: first.provider_id, model_id: `fleet-${i}` } });
    await ipc(s.program, 'create_assistant', { req: { name: `Crew ${name(i)}`, system_prompt: 'Help.', model_id: first.id } });
  }
  models = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
  assistants = [{ id: 'none', name: 'No assistant' }, ...await ipc(s.program, 'list_assistants')];
  page.on('request', (r) => {
    if (r.url().endsWith('/ipc/list_assistants')) assistantReads++;
  });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
});

// The open list: how many options it holds, how many it says it has, and the one the keys are on.
const listState = (testid) => page.evaluate((t) => {
  const list = document.querySelector('[role="listbox"]');
  const on = list && document.getElementById(document.activeElement?.getAttribute('aria-activedescendant') ?? '');
  return {
    drawn: document.querySelectorAll(`[data-testid="${t}"]`).length,
    sizes: [...new Set([...document.querySelectorAll(`[data-testid="${t}"]`)].map((o) => o.getAttribute('aria-setsize')))],
    // The keys stay on the button, which names the option they are on.
    keys: document.activeElement?.dataset.testid === t.replace('-option', '-picker') && !!on,
    on: on ? { value: on.dataset.value, pos: on.getAttribute('aria-posinset'), text: on.textContent.trim() } : null,
  };
}, testid);

async function openList(trigger) {
  await page.getByTestId(trigger).click();
  await page.locator('[role="listbox"] [role="option"]').first().waitFor();
  // The keys stay on the button, which names the list it opened.
  await page.waitForFunction(() => {
    const list = document.querySelector('[role="listbox"]');
    return !!list?.id && document.activeElement?.getAttribute('aria-controls') === list.id;
  });
}

// Waits until the button shows `value` as chosen, and its list is closed.
const chosen = (trigger, value) => page.waitForFunction(([t, v]) =>
  document.querySelector(`[data-testid="${t}"]`)?.dataset.value === v && !document.querySelector('[role="listbox"]'),
[trigger, value], { timeout: 5000 });

// Each picker: its button, its options, and its entries in their order.
const PICKERS = [
  { name: 'the model picker', trigger: 'model-picker', option: 'model-option', entries: () => models },
  { name: 'the assistant picker', trigger: 'assistant-picker', option: 'assistant-option', entries: () => assistants },
];

// The chat back to no assistant (the model picker is locked while one answers): Home and Enter.
async function noAssistant() {
  if (await page.getByTestId('assistant-picker').getAttribute('data-value') === 'none') return;
  await openList('assistant-picker');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  await chosen('assistant-picker', 'none');
}

describe('pickers of hundreds', { skip }, () => {
  beforeEach(async () => {
    if (skip) return;
    // A list a failed test left open is closed first.
    if (await page.locator('[role="listbox"]').count()) {
      await page.keyboard.press('Escape');
      await page.locator('[role="listbox"]').waitFor({ state: 'detached' });
    }
    await noAssistant();
  });

  test('the opened list draws a window of its options, each telling its place in the whole', async () => {
    for (const p of PICKERS) {
      await openList(p.trigger);
      const at = await listState(p.option);
      assert.ok(at.drawn > 3 && at.drawn < 60, `${p.name}: ${at.drawn} options in the page`);
      assert.deepEqual(at.sizes, [String(p.entries().length)], `${p.name}: the set's size`);
      assert.equal(at.keys, true, `${p.name}: the button has the keys`);
      assert.deepEqual(await axeViolations(page, ['aria-required-children', 'aria-required-parent', 'aria-allowed-attr',
        'aria-valid-attr-value', 'aria-valid-attr']), [], p.name);
      await page.keyboard.press('Escape');
      await page.locator('[role="listbox"]').waitFor({ state: 'detached' });
    }
  });

  test('End reaches the last entry, drawn as it is reached, and Enter chooses it', async () => {
    for (const p of PICKERS) {
      const last = p.entries().at(-1);
      await openList(p.trigger);
      await page.keyboard.press('End');
      await page.waitForFunction((id) => document.querySelector(`[role="option"][data-value="${id}"][data-highlighted]`), last.id);
      const { on } = await listState(p.option);
      assert.deepEqual([on.value, on.pos], [last.id, String(p.entries().length)], p.name);
      assert.ok(on.text.includes(last.name), `${p.name}: the option named ${on.text}`);
      // Up from there walks back through the options before it.
      await page.keyboard.press('ArrowUp');
      assert.equal((await listState(p.option)).on.value, p.entries().at(-2).id, p.name);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      await chosen(p.trigger, last.id);
      // Opened again, the keys are on the chosen entry, shown far down the list.
      await openList(p.trigger);
      assert.equal((await listState(p.option)).on.value, last.id, p.name);
      assert.equal(await page.locator(`[role="option"][data-value="${last.id}"]`).isVisible(), true, p.name);
      await shot(page, `${p.trigger}-far-down`);
      await page.keyboard.press('Home');
      assert.equal((await listState(p.option)).on.pos, '1', p.name);
      await page.keyboard.press('Escape');
      await page.locator('[role="listbox"]').waitFor({ state: 'detached' });
    }
  });

  test('typing in the list goes to the entry whose name starts so, however far down it is', async () => {
    for (const p of PICKERS) {
      const far = p.entries()[417];
      await openList(p.trigger);
      await page.keyboard.type(far.name.toLowerCase());
      await page.waitForFunction((id) => document.querySelector(`[role="option"][data-value="${id}"][data-highlighted]`), far.id);
      await page.keyboard.press('Enter');
      await chosen(p.trigger, far.id);
    }
  });

  test('the assistants are read once, not at each opening, and followed when the window is looked at again', async () => {
    assistantReads = 0;
    for (let i = 0; i < 2; i++) {
      await openList('assistant-picker');
      await page.keyboard.press('Escape');
      await page.locator('[role="listbox"]').waitFor({ state: 'detached' });
    }
    assert.equal(assistantReads, 0, 'the assistants were read again as the list opened');
    const [first] = (await ipc(s.program, 'list_all_models')).filter((m) => !m.is_deleted);
    const late = await ipc(s.program, 'create_assistant', { req: { name: 'Aaa late hand', system_prompt: 'Help.', model_id: first.id } });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    // The newest is listed first, after "No assistant".
    await openList('assistant-picker');
    await page.keyboard.press('Home');
    await page.keyboard.press('ArrowDown');
    assert.equal((await listState('assistant-option')).on?.value, late.id);
    await page.keyboard.press('Escape');
  });
});
