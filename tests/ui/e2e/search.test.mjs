// A message sent with web search on, in a real browser against the real program: the small model
// decides to search, the engine on 127.0.0.1 (the program's test search origin) answers with hits
// whose pages are served there too, and the page shows each step live above the reply, then the
// search and the pages as the message's sources. The model's own web_search tool runs on the
// same engine.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import http from 'node:http';
import { assertFollowed, axeViolations, ipc, sendText, shot } from './index.mjs';
import { session, skip } from './session.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Long enough that each step stays on the page a while.
const ENGINE_MS = 800;
const PAGE_MS = 700;

const PAGES = {
  '/pages/harbour.html': ['Harbour tide table', 'High water at the harbour is at 12:10 today and at 00:35 tonight.'],
  '/pages/almanac.html': ['Coastal almanac', 'The almanac lists a spring tide this week, with low water near 18:20.'],
};

/** The engine's result page (DuckDuckGo's markup) and the pages its hits point at, all on 127.0.0.1. */
async function startEngine() {
  const asked = { queries: [], pages: [] };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/html/') {
      asked.queries.push(url.searchParams.get('q'));
      await sleep(ENGINE_MS);
      const hits = Object.entries(PAGES).map(([path, [title, text]]) =>
        `<div class="result results_links web-result"><h2 class="result__title">` +
        `<a class="result__a" href="${origin}${path}">${title}</a></h2>` +
        `<a class="result__snippet" href="#">${text}</a></div>`).join('');
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><head><title>results</title></head><body><div class="results">${hits}</div></body></html>`);
      return;
    }
    const found = PAGES[url.pathname];
    if (!found) {
      res.writeHead(404).end();
      return;
    }
    asked.pages.push(url.pathname);
    await sleep(PAGE_MS);
    const [title, text] = found;
    // More than the few sentences a plain fetch needs to count as enough text.
    const filler = '<p>Times are given in local time and may shift with wind and pressure on the day.</p>'.repeat(4);
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><html><head><title>${title}</title></head><body><h1>${title}</h1><p>${text}</p>${filler}</body></html>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, asked, close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }) };
}

let program, server, engine, page;

// The program is given the engine's address.
const shared = session({
  onboarded: true,
  programOptions: async () => {
    engine = await startEngine();
    return { env: { QUILLMERE_TEST_SEARCH_ORIGIN: engine.origin } };
  },
});
before(async () => {
  if (skip) return;
  await shared.ready;
  ({ program, server, page } = shared);
});
after(async () => {
  await engine?.close();
});

/** Opens a new conversation with the given tools in the page; its id. */
async function openChat(title, tools) {
  const c = await ipc(program, 'create_conversation', { req: { title } });
  await ipc(program, 'update_conversation_settings', {
    conversationId: c.id, req: { enabled_mcp_server_ids: tools, permission_mode: 'yolo' },
  });
  await page.reload();
  await page.waitForSelector('html[data-ready="true"]');
  await page.getByTestId('conversation').filter({ hasText: title }).locator('.title').click();
  await page.getByTestId('chat-title').getByText(title).waitFor();
  return c.id;
}

describe('web search of a message', { skip }, () => {
  test('the decision, the search and each page fetched show live, then the search and the pages as sources', async () => {
    // No web tools for the model: the back end fetches the hits' pages for it.
    await openChat('Tides', []);
    const text = 'When is high tide at the harbour today?';
    server.searchDecision(/high tide at the harbour/,
      { search_needed: true, query: 'harbour tide times', reasoning: 'Tides change daily.' }, { pause: ENGINE_MS });

    // Every text the progress list shows, each once in the order shown.
    await page.evaluate(() => {
      window.__progress = [];
      new MutationObserver(() => {
        const list = document.querySelector('[data-testid="fetch-progress"]');
        if (!list) return;
        const seen = [...list.querySelectorAll('li')].map((li) => li.textContent.trim()).join(' | ');
        if (window.__progress.at(-1) !== seen) window.__progress.push(seen);
      }).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    const toggle = page.getByRole('button', { name: 'Search the web for this message' });
    await toggle.click();
    assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
    await sendText(page, text);
    // Caught while the first page is on its way.
    await page.getByTestId('fetch-progress').getByText('Fetching pages… 0 of 2').waitFor({ timeout: 30000 });
    await shot(page, 'search-progress-light');
    assert.deepEqual(await axeViolations(page, null), []);

    const replies = page.locator('[data-testid="message"][data-role="assistant"]');
    await replies.last().getByText(/Hello from the scripted model/).waitFor({ timeout: 30000 });
    await page.waitForFunction(() => !document.querySelector('[data-testid="live-reply"]'), null, { timeout: 30000 });
    const searched = 'Searched the web for "harbour tide times": 2 results';
    // Each step the engine and the pages hold for a while is seen, in order. Two last only for the
    // moment between one event and the next: the search's line alone, before the first fetch,
    // and the last page fetched before the fetch is done.
    assertFollowed(await page.evaluate(() => window.__progress), [
      'Deciding whether to search the web…',
      'Searching the web for "harbour tide times"…',
      { passing: searched },
      `${searched} | Fetching pages… 0 of 2`,
      `${searched} | Fetching pages… 1 of 2`,
      { passing: `${searched} | Fetching pages… 2 of 2` },
      `${searched} | Fetched 2 of 2 pages`,
    ]);
    assert.deepEqual(engine.asked.queries, ['harbour tide times']);
    assert.deepEqual(engine.asked.pages, Object.keys(PAGES));
    // Once the answer is saved the live list is gone and the sources stay, beside the message
    // they were found for.
    assert.equal(await page.getByTestId('fetch-progress').count(), 0);
    const asker = page.locator('[data-testid="message"][data-role="user"]').last();
    const sources = asker.getByTestId('source');
    await sources.first().waitFor({ timeout: 10000 });
    assert.deepEqual(await sources.evaluateAll((ns) => ns.map((n) => [n.dataset.kind, n.title, n.querySelector('.text').textContent])), [
      ['search', 'harbour tide times', 'harbour tide times'],
      ['page', `${engine.origin}/pages/harbour.html`, 'Harbour tide table'],
      ['page', `${engine.origin}/pages/almanac.html`, 'Coastal almanac'],
    ]);
    assert.match(await sources.first().innerText(), /2 results/);
    // The model was given both pages' text.
    const asked = [...server.requests].reverse().find((r) => r.text.includes(text));
    const sent = JSON.stringify(asked.body.messages);
    assert.match(sent, /High water at the harbour is at 12:10/);
    assert.match(sent, /spring tide this week/);

    // A source opens to what was stored for it.
    await sources.filter({ hasText: 'Harbour tide table' }).click();
    await asker.getByTestId('source-detail').getByText(/High water at the harbour is at 12:10/).waitFor({ timeout: 5000 });
  });

  test("the model's own web_search runs on the same engine: its card names the query and the hits", async () => {
    await openChat('Tides by tool', ['builtin-web-search']);
    const before = engine.asked.queries.length;
    server.toolTurn(/^Look the tides up yourself$/, [[{ name: 'web_search', args: { query: 'harbour tide times' } }]]);
    await sendText(page, 'Look the tides up yourself');
    const replies = page.locator('[data-testid="message"][data-role="assistant"]');
    await replies.last().getByText(/Done after 1 tool results\./).waitFor({ timeout: 30000 });
    assert.deepEqual(engine.asked.queries.slice(before), ['harbour tide times']);
    const card = replies.last().locator('[data-testid="tool-card"][data-tool="web_search"]');
    assert.equal(await card.getByTestId('tool-summary').innerText(), 'harbour tide times');
    await card.locator('summary').click();
    const hits = card.getByRole('list', { name: 'Sources' }).locator('li');
    await hits.first().waitFor({ timeout: 5000 });
    assert.deepEqual(await hits.allInnerTexts(), Object.keys(PAGES).map((p) => engine.origin + p));
  });
});
