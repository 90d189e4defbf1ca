// What a picture in content costs the browser, beside a reply of words alone, in one run: the
// real program headless (the browser tests' harness), Debian's chromium, a fresh browser for
// each measurement. Measured over chromium and every process below it: proportional (Pss) and
// resident (Rss) sizes from /proc, the highest sampled (every 200 ms) while the page drew. The
// cases, each a reply of the scripted model (or the composer) that draws:
//   words      a reply of words: the base the others are measured against.
//   png10k     ![b](data:…) of a 10,000 by 10,000 one-bit PNG (12 KB of file, 400 MB decoded).
//   png20k     the same of 20,000 by 20,000 (48 KB, 1.6 GB decoded).
//   gif        a 35-byte GIF whose 1 by 1 screen hides a 10,000 by 10,000 first frame.
//   svg        a raw <img> of a 16 by 16 SVG holding the 10,000 by 10,000 PNG, as a data address.
//   remote     ![r](http://…) of the 10,000 by 10,000 PNG on a server that stands for a public host.
//   remoteSvg  the same of the SVG holding it.
//   reasoning  the 10,000 by 10,000 PNG in the reasoning, drawn while it streams.
//   chip       the 10,000 by 10,000 PNG picked for the next message: its chip in the composer.
//   photo      a 4096 by 4096 PNG in a reply (64 MB decoded), which must still be drawn.
// A case counts once what it shows has settled: every picture of the reply loaded (or shown as
// its note), each scrolled into view and decoded, two frames painted. Each figure is the median of
// its rounds, the cases alternating round by round; the drawn size of each case is reported too.
//   node bench/ui/content-pictures.mjs [--rounds 3] [--only png10k,photo]
// QUILLMERE_PROGRAM names the program measured (the browser tests' default otherwise), so one
// run of this file measures one build; run it once for each build compared.
import { sampler } from './browser-memory.mjs';
import { createServer } from 'node:http';
import { dataAddress, gifBehindSmallScreen, onePalettePng, svgHolding } from '../../tests/ui/e2e/bigpictures.mjs';
import { launchBrowser, onboard, openPage, programPath, sendText, startModelServer, startProgram } from '../../tests/ui/e2e/index.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const rounds = Number(arg('rounds', 3));
const only = arg('only', null)?.split(',');
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';
const plus = (kb) => (kb < 0 ? '-' : '+') + mb(Math.abs(kb));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const png10k = onePalettePng(10000, [200, 40, 40]);
const png20k = onePalettePng(20000, [40, 200, 40]);
const photo = onePalettePng(4096, [40, 40, 200]);
const nested = svgHolding(png10k);
const svgAddress = 'data:image/svg+xml;base64,' + nested.toString('base64');

// The remote pictures, from a server the program takes for a public host.
const pictures = createServer((req, res) => {
  const body = req.url === '/huge.png' ? png10k : req.url === '/nested.svg' ? nested : null;
  if (!body) return res.writeHead(404).end();
  res.writeHead(200, { 'Content-Type': req.url.endsWith('.svg') ? 'image/svg+xml' : 'image/png', 'Content-Length': body.length }).end(body);
});
await new Promise((ok) => pictures.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${pictures.address().port}`;

const cases = {
  words: { reply: 'Just words here, and nothing to draw.' },
  png10k: { reply: `![b](${dataAddress(png10k)})` },
  png20k: { reply: `![b](${dataAddress(png20k)})` },
  gif: { reply: `![g](data:image/gif;base64,${gifBehindSmallScreen(10000).toString('base64')})` },
  svg: { reply: `<img alt="s" src="${svgAddress}">` },
  remote: { reply: `![r](${origin}/huge.png)` },
  remoteSvg: { reply: `![r](${origin}/nested.svg)` },
  reasoning: { reasoning: `![b](${dataAddress(png10k)})` },
  chip: { chip: png10k },
  photo: { reply: `![photo](${dataAddress(photo)})` },
};
const wanted = (name) => !only || name === 'words' || only.includes(name);

/** Waits until every picture in `scope` has settled, then brings each into view and decodes it. */
async function drawnIn(page, scope) {
  await page.waitForFunction((sel) => {
    const root = [...document.querySelectorAll(sel)].pop();
    if (!root) return false;
    const imgs = [...root.querySelectorAll('img')];
    return imgs.every((i) => i.complete && !i.hasAttribute('data-qm-picture'));
  }, scope, { timeout: 120000 });
  return page.evaluate(async (sel) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const root = [...document.querySelectorAll(sel)].pop();
    const shown = [];
    for (const el of root.querySelectorAll('img, .qm-picture-refused')) {
      el.scrollIntoView({ block: 'center' });
      await frame();
      if (el.tagName === 'IMG') {
        await el.decode().catch(() => {});
        shown.push(`img ${el.naturalWidth}x${el.naturalHeight}`);
      } else shown.push(`note "${el.textContent}"`);
    }
    await frame();
    return shown.join(', ') || 'nothing';
  }, scope);
}

const REPLY = '[data-testid="message"][data-role="assistant"]';
let asked = 0;

/** A fresh browser on the program, `c` drawn; the highest memory seen while it drew. */
async function measure(program, server, c) {
  const browser = await launchBrowser();
  const stop = sampler();
  try {
    const { page } = await openPage(browser, program.url);
    await page.keyboard.press('Control+n');
    await page.getByTestId('composer').waitFor();
    let shown;
    if (c.chip) {
      await page.getByTestId('attach-input').setInputFiles([{ name: 'huge.png', mimeType: 'image/png', buffer: c.chip }]);
      await page.waitForFunction(() => document.querySelector('[data-testid="attachment-chip"]')?.dataset.state === 'ready', null, { timeout: 120000 });
      // The chip's thumbnail, whichever way it is made, or its icon once the program has answered.
      await sleep(3000);
      shown = await drawnIn(page, '[data-testid="attachments"]');
    } else {
      const prompt = `Draw case ${++asked}`;
      if (c.reasoning) {
        const held = server.holdThought(new RegExp(`^${prompt}$`), [c.reasoning], 'Thought it over.');
        await sendText(page, prompt);
        await held.started;
        await page.getByTestId('live-reply').getByTestId('reasoning').locator('.text').waitFor({ timeout: 60000 });
        shown = await drawnIn(page, '[data-testid="live-reply"] [data-testid="reasoning"]');
        held.release();
      } else {
        server.answer(new RegExp(`^${prompt}$`), `${c.reply}\n\nEnd of case ${asked}.`);
        await sendText(page, prompt);
        await page.waitForFunction((end) => !document.querySelector('[data-testid="live-reply"]') &&
          [...document.querySelectorAll('[data-testid="message"][data-role="assistant"]')].pop()?.textContent.includes(end),
        `End of case ${asked}.`, { timeout: 120000 });
        shown = await drawnIn(page, REPLY);
      }
    }
    await sleep(2000);
    const peak = stop();
    return { peakPss: peak.pss, peakRss: peak.rss, shown };
  } finally {
    stop();
    await browser.close();
  }
}

const server = await startModelServer();
const program = await startProgram({ env: { QUILLMERE_TEST_PICTURE_ORIGIN: origin } });
try {
  const setUp = await launchBrowser();
  const { page } = await openPage(setUp, program.url);
  await onboard(page, server.baseUrl);
  await setUp.close();
  const kept = Object.fromEntries(Object.keys(cases).filter(wanted).map((k) => [k, []]));
  for (let r = 0; r < rounds; r++) for (const k of Object.keys(kept)) kept[k].push(await measure(program, server, cases[k]));
  const of = (k, field) => median(kept[k].map((m) => m[field]));
  const grown = (k, field) => plus(of(k, field) - of('words', field));
  console.log(`program: ${programPath}`);
  console.log(`highest browser memory while drawing (median of ${rounds}; beside each, the growth over a reply of words):`);
  for (const k of Object.keys(kept)) {
    const shown = [...new Set(kept[k].map((m) => m.shown))].join(' / ');
    console.log(`  ${k.padEnd(10)} Pss ${mb(of(k, 'peakPss'))} ${grown(k, 'peakPss')}, Rss ${mb(of(k, 'peakRss'))} ${grown(k, 'peakRss')}` +
      `   drew: ${shown.length > 160 ? shown.slice(0, 160) + '…' : shown}`);
  }
} finally {
  await server.close();
  await program.stop();
  pictures.close();
}
