// What a page of assistants with avatar pictures costs the browser, beside the same page with
// letters only, in one run: the real program headless (the browser tests' harness), Debian's
// chromium, the assistants' settings open with every avatar drawn. Measured over chromium and
// every process below it: proportional (Pss) and resident (Rss) sizes from /proc, after a garbage
// collection, and the highest sampled (every 200 ms) while the page drew. The cases:
//   letters    `count` assistants with letters only: the base the others are measured against.
//   copies     `count` assistants whose pictures are each 4096 by 4096 pixels (two kilobytes of
//              file, 64 MB decoded), as the page draws them.
//   as stored  the page of `copies`, and then the stored pictures drawn as stored, at the
//              avatar's size, on top of the settings (as the page did before it drew small
//              copies): the peer of `copies`.
//   nested SVG `count` assistants, the first of which names an https picture that is an SVG of
//              16 by 16 holding a PNG of 10,000 by 10,000 (400 MB decoded), served to the page
//              by the driver; the rest letters.
//   more       (with `--more` above `count`) a second, larger page of pictures, to show that the
//              growth does not follow the number of pictures (its peer is not drawn: it would
//              need gigabytes).
// A case counts only when it drew what it says: every picture the page shows is painted in view
// (scrolled to, the topmost element at its centre, its pixels loaded), every stored picture of
// `as stored` loaded and painted on top (a picture that fails to load fails the run), and the
// nested SVG's avatar settled, as its picture or as its letters, whichever the program draws
// (both are reported, with how often the page fetched the SVG). Each figure is the median of its
// rounds, the cases alternating round by round.
//   node bench/ui/avatar-memory.mjs [--rounds 3] [--count 10] [--more 40] [--only copies,svg]
// QUILLMERE_PROGRAM names the program measured (the browser tests' default otherwise), so one
// run of this file measures one build; run it once for each build compared.
import { browserMemory, sampler } from './browser-memory.mjs';
import { dataAddress, nthColour, onePalettePng, svgHolding } from '../../tests/ui/e2e/bigpictures.mjs';
import { ipc, launchBrowser, onboard, openPage, programPath, startModelServer, startProgram } from '../../tests/ui/e2e/index.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const rounds = Number(arg('rounds', 3));
const count = Number(arg('count', 10));
const more = Number(arg('more', 40));
const only = arg('only', null)?.split(',');
const wanted = (name) => !only || name === 'letters' || only.includes(name);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';
const plus = (kb) => (kb < 0 ? '-' : '+') + mb(Math.abs(kb));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A program, onboarded against the scripted model, with `n` assistants whose avatars `avatar(i)` gives. */
async function programWith(n, avatar, server, browser) {
  const program = await startProgram();
  const { context, page } = await openPage(browser, program.url);
  await onboard(page, server.baseUrl);
  await context.close();
  const model = (await ipc(program, 'list_all_models')).find((m) => m.model_id === 'scripted-model');
  const addresses = [];
  for (let i = 0; i < n; i++) {
    const req = { name: `Assistant ${i}`, system_prompt: 'You help.', model_id: model.id, ...avatar(i) };
    if (req.avatar_image_url?.startsWith('data:')) addresses.push(req.avatar_image_url);
    await ipc(program, 'create_assistant', { req });
  }
  return { program, addresses, pictures: addresses.length };
}

/**
 * Fails unless every element `selector` finds is painted in view: each is scrolled to, and is
 * then inside the window, the topmost element at its centre, and (an image) loaded with pixels.
 */
async function paintedInView(page, selector, expected) {
  const found = await page.evaluate(async (sel) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const els = [...document.querySelectorAll(sel)];
    const notPainted = [];
    for (const [n, el] of els.entries()) {
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      await frame();
      const box = el.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const inView = box.width > 0 && box.height > 0 && x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
      const onTop = inView && document.elementFromPoint(x, y) === el;
      const loaded = el.tagName !== 'IMG' || (el.complete && el.naturalWidth > 0);
      if (!onTop || !loaded) notPainted.push(`#${n} ${el.tagName.toLowerCase()} at ${Math.round(x)},${Math.round(y)}` +
        `${inView ? '' : ' (out of view)'}${inView && !onTop ? ' (covered)' : ''}${loaded ? '' : ' (not loaded)'}`);
    }
    return { count: els.length, notPainted };
  }, selector);
  if (found.count !== expected) throw new Error(`${selector}: ${found.count} found, ${expected} expected`);
  if (found.notPainted.length) throw new Error(`${selector}: not painted in view: ${found.notPainted.join(', ')}`);
}

/** The stored pictures drawn as they are stored, at the avatar's size, on top of the settings, each loaded and painted. */
async function drawnAsStored(page, addresses) {
  const failed = await page.evaluate(async (urls) => {
    // A popover is in the top layer, above the settings dialog, and opened last, so on top of it.
    const box = document.createElement('div');
    box.popover = 'manual';
    box.dataset.asStored = '';
    Object.assign(box.style, { position: 'fixed', inset: '0 auto auto 0', margin: '0', padding: '4px', border: '0',
      display: 'flex', flexWrap: 'wrap', gap: '4px', width: '50vw', background: 'white' });
    document.body.append(box);
    box.showPopover();
    const failed = [];
    await Promise.all(urls.map((url, n) => new Promise((ok) => {
      const img = new Image(32, 32);
      img.onload = () => img.decode().then(ok, () => { failed.push(n); ok(); });
      img.onerror = () => { failed.push(n); ok(); };
      img.src = url;
      box.append(img);
    })));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    return failed;
  }, addresses);
  if (failed.length) throw new Error(`stored pictures ${failed.join(', ')} did not load`);
  await paintedInView(page, '[data-as-stored] img', addresses.length);
}

/** The nested SVG the `svg` case's first assistant names, and its address. */
const NESTED_URL = 'https://pictures.test/nested.svg';
const nestedSvg = svgHolding(onePalettePng(10000, [200, 30, 40]));

/**
 * A fresh browser on the program's assistants, every avatar drawn and painted in view; then
 * `extra(page)`; its memory after a collection, and the highest seen while it drew. `https`
 * serves the nested SVG to the page (each request counted).
 */
async function measure({ program, pictures, addresses }, { extra = async () => {}, https = false } = {}) {
  const browser = await launchBrowser();
  const stop = sampler();
  try {
    const { context, page } = await openPage(browser, program.url);
    const fetched = { count: 0 };
    if (https) {
      await context.route('https://pictures.test/**', (route) => {
        fetched.count += 1;
        return route.fulfill({ status: 200, contentType: 'image/svg+xml', body: nestedSvg });
      });
      await page.reload();
      await page.waitForSelector('html[data-ready="true"]');
    }
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-assistants').click();
    await page.getByTestId('settings-panel-assistants').waitFor();
    let drawn = pictures;
    if (https) {
      // Whichever the program draws, its picture or its letters, once it has settled.
      const first = page.locator('[data-testid="assistant-row"][data-name="Assistant 0"]');
      await first.locator('[data-testid="avatar-picture"], .avatar:not([data-checking])').first().waitFor({ timeout: 120000 });
      await sleep(2000);
      drawn = await page.locator('[data-testid="avatar-picture"]').count();
    }
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="avatar-picture"]').length === n &&
      !document.querySelector('.avatar[data-checking]'), drawn, { timeout: 120000 });
    await paintedInView(page, '[data-testid="avatar-picture"]', drawn);
    await extra(page, addresses);
    await sleep(3000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    await sleep(1000);
    const after = browserMemory();
    const peak = stop();
    return { ...after, peakPss: peak.pss, peakRss: peak.rss, drawn, fetched: fetched.count };
  } finally {
    stop();
    await browser.close();
  }
}

const server = await startModelServer();
const setUp = await launchBrowser();
const big = (i) => ({ avatar_type: 'image', avatar_image_url: dataAddress(onePalettePng(4096, nthColour(i))) });
const lettersOnly = () => ({ avatar_type: 'text' });
const nestedFirst = (i) => (i === 0 ? { avatar_type: 'image', avatar_image_url: NESTED_URL } : lettersOnly());
const programs = {
  letters: await programWith(count, lettersOnly, server, setUp),
  ...(wanted('copies') || wanted('asStored') ? { pictures: await programWith(count, big, server, setUp) } : {}),
  ...(wanted('svg') ? { svg: await programWith(count, nestedFirst, server, setUp) } : {}),
  ...(wanted('more') && more > count ? { morePictures: await programWith(more, big, server, setUp) } : {}),
};
await setUp.close();
try {
  const kept = { letters: [], copies: [], asStored: [], svg: [], more: [] };
  for (let r = 0; r < rounds; r++) {
    kept.letters.push(await measure(programs.letters));
    if (wanted('copies')) kept.copies.push(await measure(programs.pictures));
    if (wanted('asStored')) kept.asStored.push(await measure(programs.pictures, { extra: drawnAsStored }));
    if (wanted('svg')) kept.svg.push(await measure(programs.svg, { https: true }));
    if (programs.morePictures) kept.more.push(await measure(programs.morePictures));
  }
  const of = (k, field) => median(kept[k].map((m) => m[field]));
  const grown = (k, field) => plus(of(k, field) - of('letters', field));
  const line = (k, what) => `  ${what}:\n    after: Pss ${mb(of(k, 'pss'))} ${grown(k, 'pss')}, Rss ${mb(of(k, 'rss'))} ${grown(k, 'rss')}; ` +
    `highest while drawing: Pss ${mb(of(k, 'peakPss'))} ${grown(k, 'peakPss')}, Rss ${mb(of(k, 'peakRss'))} ${grown(k, 'peakRss')}`;
  console.log(`program: ${programPath}`);
  console.log(`browser memory with the assistants' settings open (median of ${rounds}, after a collection and the highest ` +
    'sampled while drawing; beside each, the growth over letters only. Pss shares pages with every other chromium ' +
    'on the machine, so where others come and go Rss is the steadier figure):');
  console.log(line('letters', `${count} assistants with letters`));
  if (kept.copies.length) console.log(line('copies', `${count} assistants with 4096x4096 pictures, as the page draws them`) +
    '\n    (goal: under 100 MB more)');
  if (kept.more.length) console.log(line('more', `${more} assistants with 4096x4096 pictures, as the page draws them`));
  if (kept.asStored.length) {
    console.log(line('asStored', `the ${count} pictures also drawn as stored, on top (the peer)`));
    const ratio = (field) => ((of('copies', field) - of('letters', field)) / Math.max(1, of('asStored', field) - of('letters', field))).toFixed(3);
    if (kept.copies.length) console.log(`    the page's pictures grow it ${ratio('pss')}x (Pss), ${ratio('rss')}x (Rss) as much as the peer`);
  }
  if (kept.svg.length) {
    const how = kept.svg.map((m) => `${m.drawn ? 'its picture' : 'its letters'}, fetched ${m.fetched}x`);
    console.log(line('svg', `${count} assistants, one an https SVG of 16x16 holding a 10,000x10,000 PNG`) +
      `\n    (goal: under 100 MB more) drawn: ${[...new Set(how)].join(' / ')}`);
  }
} finally {
  await server.close();
  for (const p of Object.values(programs)) await p.program.stop();
}
