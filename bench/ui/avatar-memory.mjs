// What a page of assistants whose pictures are each 4096 by 4096 pixels (two kilobytes of file,
// 64 MB decoded) costs the browser, beside the same page with letters only, in one run: the
// real program headless (the browser tests' harness), Debian's chromium, the assistants' settings
// open with every avatar drawn. Measured over chromium and every process below it: proportional
// (Pss) and resident (Rss) sizes from /proc, after a garbage collection. The peer: the same page
// after the stored pictures are drawn as stored, at the avatar's size, as the page did before it
// drew small copies. Each figure is the median of its rounds, the three alternating round by round.
//   node bench/ui/avatar-memory.mjs [--rounds 3] [--count 10] [--more 40]
// `--more` measures a second, larger page of pictures (its peer is not drawn: it would need
// gigabytes), to show that the growth does not follow the number of pictures.
import { readdirSync, readFileSync } from 'node:fs';
import { dataAddress, nthColour, onePalettePng } from '../../tests/ui/e2e/bigpictures.mjs';
import { ipc, launchBrowser, onboard, openPage, startModelServer, startProgram } from '../../tests/ui/e2e/index.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const rounds = arg('rounds', 3);
const count = arg('count', 10);
const more = arg('more', 40);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Pss and Rss, in kB, of the browser this script started (the one open) and every process below it. */
function browserMemory() {
  const parents = new Map();
  const names = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      names.set(Number(name), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch {}
  }
  const roots = [...parents].filter(([pid, parent]) => parent === process.pid && /chrom/.test(names.get(pid))).map(([pid]) => pid);
  if (roots.length !== 1) throw new Error(`expected one browser below this script, found ${roots.length}`);
  const tree = new Set(roots);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) if (tree.has(parent) && !tree.has(pid)) { tree.add(pid); grew = true; }
  }
  let pss = 0;
  let rss = 0;
  for (const pid of tree) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {}
  }
  return { pss, rss };
}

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
    if (req.avatar_image_url) addresses.push(req.avatar_image_url);
    await ipc(program, 'create_assistant', { req });
  }
  return { program, addresses, pictures: addresses.length };
}

/** A fresh browser on the program's assistants, every avatar drawn; then `extra(page)`; its memory. */
async function measure({ program, pictures, addresses }, extra = async () => {}) {
  const browser = await launchBrowser();
  try {
    const { page } = await openPage(browser, program.url);
    await page.keyboard.press('Control+,');
    await page.getByTestId('settings-tab-assistants').click();
    await page.getByTestId('settings-panel-assistants').waitFor();
    await page.waitForFunction((n) => document.querySelectorAll('[data-testid="avatar-picture"]').length === n &&
      !document.querySelector('.avatar[data-checking]'), pictures, { timeout: 120000 });
    await extra(page, addresses);
    await sleep(3000);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    await sleep(1000);
    return browserMemory();
  } finally {
    await browser.close();
  }
}

/** The stored pictures drawn as they are stored, at the avatar's size, each fully painted. */
async function drawnAsStored(page, addresses) {
  await page.evaluate(async (urls) => {
    const box = document.createElement('div');
    document.body.append(box);
    await Promise.all(urls.map((url) => new Promise((ok) => {
      const img = Object.assign(new Image(32, 32), { onload: ok, onerror: ok, src: url });
      box.append(img);
    })));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, addresses);
}

const server = await startModelServer();
const setUp = await launchBrowser();
const big = (i) => ({ avatar_type: 'image', avatar_image_url: dataAddress(onePalettePng(4096, nthColour(i))) });
const lettersOnly = () => ({ avatar_type: 'text' });
const programs = {
  letters: await programWith(count, lettersOnly, server, setUp),
  pictures: await programWith(count, big, server, setUp),
  ...(more > count ? { morePictures: await programWith(more, big, server, setUp) } : {}),
};
await setUp.close();
try {
  const kept = { letters: [], copies: [], asStored: [], more: [] };
  for (let r = 0; r < rounds; r++) {
    kept.letters.push(await measure(programs.letters));
    kept.copies.push(await measure(programs.pictures));
    kept.asStored.push(await measure(programs.pictures, drawnAsStored));
    if (programs.morePictures) kept.more.push(await measure(programs.morePictures));
  }
  const pss = (k) => median(kept[k].map((m) => m.pss));
  const rss = (k) => median(kept[k].map((m) => m.rss));
  const base = pss('letters');
  console.log(`browser memory with the assistants' settings open (median of ${rounds}, Pss; Rss beside it):`);
  console.log(`  ${count} assistants with letters: ${mb(base)} (${mb(rss('letters'))})`);
  console.log(`  ${count} assistants with 4096x4096 pictures, drawn from small copies: ${mb(pss('copies'))} ` +
    `(${mb(rss('copies'))}), +${mb(pss('copies') - base)} (goal: under 100 MB more)`);
  if (kept.more.length)
    console.log(`  ${more} assistants with 4096x4096 pictures, drawn from small copies: ${mb(pss('more'))} ` +
      `(${mb(rss('more'))}), +${mb(pss('more') - base)} beside ${count} with letters`);
  console.log(`  the ${count} pictures also drawn as stored (the peer): ${mb(pss('asStored'))} (${mb(rss('asStored'))}), ` +
    `+${mb(pss('asStored') - base)}: the copies cost ${((pss('copies') - base) / Math.max(1, pss('asStored') - base)).toFixed(3)}x of that`);
} finally {
  await server.close();
  for (const p of Object.values(programs)) await p.program.stop();
}
