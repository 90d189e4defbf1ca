// The provider picker in a real browser against the real program: every type the back end
// routes is offered, each type asks for its own fields, and the logos the page shows are its
// own files, loaded under the page's policy; the types of GPUStack, Mira and OVMS draw a mark of
// their own, not two letters.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  axeViolations, closeSettings, drawnImages, eachTestLeavesNoProblems, ipc, launchBrowser, onboard, openPage, pickModel, openSettings, shot, skip,
  startModelServer, startProgram,
} from './index.mjs';
import { readProviderRoutes } from '../provider-routes.mjs';

const routes = readProviderRoutes();
const route = (type) => routes.find((r) => r.type === type);

let program, server, browser, page, context, problems, welcome;

before(async () => {
  if (skip) return;
  [program, server, browser] = await Promise.all([
    // A connection check against a closed port answers at once; the limit only bounds a stray one.
    startProgram({ env: { QUILLMERE_TEST_CHECK_API_LIMIT_MS: '5000' } }), startModelServer(), launchBrowser(),
  ]);
  ({ page, context, problems } = await openPage(browser, program.url));
  await page.getByTestId('onboarding').waitFor();
  // What the first screen drew, read before the first run moves on to the chat.
  welcome = {
    icons: await drawnImages(page.locator('.onboarding h1 img')),
    favicon: await page.evaluate(async () => {
      const link = document.querySelector('link[rel="icon"]');
      if (!link) return null;
      const img = new Image();
      img.src = link.href;
      await img.decode();
      return { path: new URL(link.href).pathname, w: img.naturalWidth, h: img.naturalHeight };
    }),
  };
  await onboard(page, server.baseUrl);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await server?.close();
  await program?.stop();
});

// Each test leaves the page with no problem but the status lines of the refusals it caused.
eachTestLeavesNoProblems(() => problems);

async function openDialog(p = page) {
  if (!(await p.getByTestId('settings').count())) await p.keyboard.press('Control+,');
  await p.getByTestId('settings-tab-providers').click();
  await p.getByTestId('settings-panel-providers').waitFor();
  if (!(await p.getByTestId('provider-form').count())) await p.getByTestId('provider-add').click();
  return p.getByTestId('provider-form');
}

/** What the form shows for its current type: labels, placeholder, style picker, logo. */
async function fieldsOf(form) {
  const field = (testid) => form.locator('label.settings-field', { has: form.page().getByTestId(testid) }).locator(':scope > span').first();
  const logo = form.locator('.pf-type-row').locator('[data-testid="logo"], [data-testid="logo-badge"]');
  return {
    key: (await field('pf-key').innerText()).trim(),
    url: (await field('pf-base-url').innerText()).trim(),
    placeholder: await form.getByTestId('pf-base-url').getAttribute('placeholder'),
    styles: await form.getByTestId('pf-api-style').count(),
    logo: (await logo.getAttribute('data-logo')) ?? 'badge',
  };
}

describe('provider types', { skip }, () => {
  test('the welcome screen shows the application icon, and the page has its favicon', () => {
    // Both are the page's own files, drawn at their sizes.
    assert.deepEqual(welcome.icons.map((i) => [i.alt, i.w, i.h, new URL(i.src).origin]),
      [['', 128, 128, new URL(program.url).origin]]);
    assert.deepEqual(welcome.favicon, { path: '/quillmere-icon.png', w: 64, h: 64 });
  });

  test('the dialog offers every routed type, and the program accepts each one it offers', async () => {
    const form = await openDialog();
    const offered = await form.getByTestId('pf-type').locator('option').evaluateAll((os) => os.map((o) => o.value));
    assert.deepEqual([...offered].sort(), routes.map((r) => r.type).sort());
    // Each offered type builds a client in the program: the check gets as far as the (closed)
    // address instead of being refused as an unknown provider.
    const refusals = [];
    for (const type of offered) {
      try {
        const r = await ipc(program, 'check_provider_api', {
          providerType: type, apiKey: 'sk-probe', baseUrl: 'http://127.0.0.1:9', apiStyle: null, modelId: 'probe-model',
        });
        assert.equal(r.success, false, type);
      } catch (e) {
        refusals.push(`${type}: ${e.message}`);
      }
    }
    assert.deepEqual(refusals, []);
    // The probe tells the two apart: a type the program does not route is refused.
    await assert.rejects(ipc(program, 'check_provider_api', {
      providerType: 'no_such_type', apiKey: 'sk-probe', baseUrl: 'http://127.0.0.1:9', apiStyle: null, modelId: 'm',
    }), /Unknown provider: no_such_type/);
    await form.getByRole('button', { name: 'Cancel' }).click();
  });

  test('three types each show their own fields, example address and logo', async () => {
    const form = await openDialog();
    const type = form.getByTestId('pf-type');

    await type.selectOption('custom_anthropic');
    assert.deepEqual(await fieldsOf(form), {
      key: 'API key (optional)', url: 'Base URL', placeholder: 'http://127.0.0.1:8080/v1', styles: 0, logo: 'badge',
    });
    // Its own server needs an address but may go without a key; the blank address is told once
    // the field is left.
    assert.equal(await form.getByTestId('pf-url-error').count(), 0);
    await form.getByTestId('pf-base-url').focus();
    await form.getByTestId('pf-name').focus();
    assert.equal(await form.getByTestId('pf-url-error').innerText(), 'This service needs a base URL.');
    assert.equal(await form.getByText('This service needs an API key.').count(), 0);

    await type.selectOption('azure');
    assert.deepEqual(await fieldsOf(form), {
      key: 'API key', url: 'Base URL', placeholder: 'https://your-resource.openai.azure.com', styles: 0, logo: 'azure',
    });
    await form.getByText('This service needs an API key.').waitFor();
    assert.ok(await form.getByTestId('pf-save').isDisabled());

    await type.selectOption('lmstudio');
    assert.deepEqual(await fieldsOf(form), {
      key: 'API key (optional)', url: 'Base URL (optional)', placeholder: route('lmstudio').defaultBaseUrl, styles: 0,
      logo: 'lmstudio',
    });
    assert.equal(await form.getByTestId('pf-url-error').count(), 0);
    assert.ok(await form.getByTestId('pf-save').isEnabled());
    // With the field blank the list is asked of the address the program would use.
    const answered = page.waitForResponse((r) => r.url().includes('/ipc/fetch_provider_models'), { timeout: 40000 });
    await form.getByTestId('pf-fetch').click();
    assert.equal(JSON.parse((await answered).request().postData()).baseUrl, route('lmstudio').defaultBaseUrl);
    await shot(page, 'providers-lmstudio');
    await form.getByRole('button', { name: 'Cancel' }).click();
  });

  test('a saved provider shows its logo in the list, and its model in the model picker', async () => {
    const form = await openDialog();
    await form.getByTestId('pf-type').selectOption('deepseek');
    await form.getByTestId('pf-key').fill('sk-deepseek-0123456789');
    await form.getByTestId('pf-manual').fill('deepseek-chat');
    await form.getByTestId('pf-manual-add').click();
    await form.getByTestId('pf-save').click();
    await form.waitFor({ state: 'detached' });
    const saved = (await ipc(program, 'list_providers')).find((p) => p.provider_type === 'deepseek');
    const row = page.locator(`[data-testid="provider-row"][data-provider-id="${saved.id}"]`);
    await row.getByText('DeepSeek').first().waitFor();
    const logo = row.getByTestId('logo');
    assert.equal(await logo.getAttribute('data-logo'), 'deepseek');
    assert.equal(await logo.getAttribute('aria-hidden'), 'true');
    // The logo is the page's own file, drawn: not a remote address, not a broken image.
    const [img] = await drawnImages(logo.locator('img'));
    assert.equal(img.alt, '');
    assert.equal(new URL(img.src).origin, new URL(program.url).origin);
    assert.match(new URL(img.src).pathname, /^\/assets\/deepseek-color-[\w-]+\.svg$/);
    assert.ok(img.w > 0 && img.h > 0);
    // The first-run provider (a server of the user's own) has no logo and keeps its letters.
    const first = (await ipc(program, 'list_providers')).find((p) => p.provider_type === 'custom_openai');
    const badge = page.locator(`[data-testid="provider-row"][data-provider-id="${first.id}"]`).getByTestId('logo-badge');
    assert.equal(await badge.innerText(), 'OC');
    await shot(page, 'providers-list');

    await page.getByTestId('settings-close').click();
    const model = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'deepseek-chat');
    await pickModel(page, model.id);
    const picker = page.locator('.picker');
    await picker.locator('[data-logo="deepseek"]').waitFor();
    const scripted = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');
    await pickModel(page, scripted.id);
    assert.equal(await picker.getByTestId('logo-badge').innerText(), 'SM');
  });

  for (const scheme of ['light', 'dark']) {
    test(`no serious accessibility violation in the provider dialog, ${scheme} theme`, async () => {
      const { page: p, context: c, problems: pr } = await openPage(browser, program.url, { colorScheme: scheme });
      try {
        await p.getByTestId('frame').waitFor();
        const form = await openDialog(p);
        await form.getByTestId('pf-type').selectOption('anthropic');
        await form.locator('[data-logo="anthropic"] img').waitFor();
        await shot(p, `providers-dialog-${scheme}`);
        assert.deepEqual(await axeViolations(p, null), []);
        await form.getByTestId('pf-type').selectOption('galadriel');
        await form.getByTestId('logo-badge').waitFor();
        assert.deepEqual(await axeViolations(p, null), []);
        assert.deepEqual(pr, []);
      } finally {
        await c.close();
      }
    });
  }
});

describe('logos', { skip }, () => {
  test('GPUStack, Mira and OVMS show a drawn mark, not two letters', async () => {
    await openSettings(page, 'providers');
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
    await shot(page, 'providers-logo-ovms');
    await form.getByRole('button', { name: 'Cancel' }).click();
    await closeSettings(page);
  });
});
