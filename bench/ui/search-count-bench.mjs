// What the search dialog's heading costs in a large history: 200,000 messages of which 100,000
// match, the same history written into a profile of this build and one of a baseline program,
// both running headless at once and asked in turns through the bridge, so that a change of the
// machine's load falls on both sides:
//   - the first page (20 ranked hits with excerpts and the title matches) of each program;
//   - this build's count, one bounded ask (the dialog's bound), and the same count unbounded
//     (every one of the 100,000 matches read);
//   - the heading as each program's page settles it: this build's first page and then its count;
//     the baseline's first page and then the single-hit asks at doubling offsets its page made
//     to find the total (taken --probe-rounds times, default 1: it takes seconds).
//   node bench/ui/search-count-bench.mjs --baseline PATH [--rounds 7] [--probe-rounds 1]
//     [--messages 200000]
// Each figure is the median of its rounds; the ratios set this build's count and heading beside
// the baseline's first page and heading.
import {
  ipc, programPath, sql, startProgram,
} from '../../tests/ui/e2e/index.mjs';

const arg = (name, fallback) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? process.argv[at + 1] : fallback;
};
const baselinePath = arg('baseline', null);
if (!baselinePath) {
  console.error('usage: node bench/ui/search-count-bench.mjs --baseline PATH [--rounds 7] [--probe-rounds 1]');
  process.exit(2);
}
const rounds = Number(arg('rounds', 7));
const probeRounds = Number(arg('probe-rounds', 1));
const total = Number(arg('messages', 200000));
const QUERY = 'tide';
const COUNT_BOUND = 1000; // the dialog's (ui/src/api/search.ts)
const CHATS = 10;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (v) => (v >= 1000 ? (v / 1000).toFixed(2) + ' s' : v.toFixed(1) + ' ms');

/**
 * `total` messages over CHATS chats, written while the program is down: every other one holds
 * the query word, in texts of varied length so that the ranking has work to do.
 */
async function seed(program) {
  const chats = [];
  for (let i = 0; i < CHATS; i++) chats.push((await ipc(program, 'create_conversation', { req: { title: `Log ${i}` } })).id);
  const values = chats.map((id, i) => `(${i}, '${id}')`).join(', ');
  await program.restart(() => sql(program.database, `
    BEGIN;
    CREATE TEMP TABLE chat(k INTEGER PRIMARY KEY, id TEXT);
    INSERT INTO chat VALUES ${values};
    WITH RECURSIVE seq(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM seq WHERE n + 1 < ${total})
    INSERT INTO messages (id, conversation_id, parent_id, sender_type, content, created_at, updated_at)
    SELECT printf('0190b000-0000-7000-8000-%012d', n), (SELECT id FROM chat WHERE k = n % ${CHATS}), NULL,
           CASE n % 4 WHEN 0 THEN 'user' WHEN 1 THEN 'user' ELSE 'assistant' END,
           CASE n % 2 WHEN 0
             THEN printf('note %d the tide comes in%s', n,
                         substr(' over the sand and the stones of the bay where the boats lie waiting', 1, 1 + (n * 7) % 60))
             ELSE printf('note %d the wind over the water%s', n, substr(' and the gulls above the harbour wall', 1, 1 + n % 30))
           END,
           strftime('%Y-%m-%dT%H:%M:%S+00:00', 1767225600 + n, 'unixepoch'),
           strftime('%Y-%m-%dT%H:%M:%S+00:00', 1767225600 + n, 'unixepoch')
      FROM seq;
    INSERT INTO messages_fts (content, message_id, conversation_id)
    SELECT content, id, conversation_id FROM messages WHERE id LIKE '0190b000-%';
    COMMIT;`));
}

async function timed(program, args) {
  const t0 = performance.now();
  const answer = await ipc(program, 'search_chat_history', { query: QUERY, ...args });
  return { t: performance.now() - t0, answer };
}

// The baseline page's way to the total: single hits at offsets that double past the first page
// until one is missing, then halving the gap (each ask a ranked search of every match).
async function probedTotal(program, known) {
  let asks = 0;
  const has = async (offset) => {
    asks++;
    return (await ipc(program, 'search_chat_history', { query: QUERY, limit: 1, offset })).messages.length > 0;
  };
  let found = known;
  let past;
  for (let step = Math.max(known, 1); ; step *= 2) {
    const at = found + step - 1;
    if (!(await has(at))) {
      past = at;
      break;
    }
    found = at + 1;
  }
  while (found < past) {
    const mid = Math.floor((found + past) / 2);
    if (await has(mid)) found = mid + 1;
    else past = mid;
  }
  return { found, asks };
}

const ours = await startProgram({ path: programPath });
const base = await startProgram({ path: baselinePath });
try {
  process.stderr.write(`writing ${total} messages into each profile\n`);
  await Promise.all([seed(ours), seed(base)]);
  const expected = Math.ceil(total / 2);
  const check = await timed(ours, { countLimit: -1 });
  if (check.answer.match_count !== expected) throw new Error(`this build counts ${check.answer.match_count}, not ${expected}`);
  // Warm both: the first search reads the index into the page cache.
  await timed(ours, { limit: 20, offset: 0 });
  await timed(base, { limit: 20, offset: 0 });

  const f = { oursPage: [], basePage: [], count: [], fullCount: [], oursHeading: [], baseHeading: [] };
  for (let r = 0; r < rounds; r++) {
    process.stderr.write(`round ${r + 1} of ${rounds}\n`);
    const bp = await timed(base, { limit: 20, offset: 0 });
    const op = await timed(ours, { limit: 20, offset: 0 });
    const c = await timed(ours, { countLimit: COUNT_BOUND });
    const full = await timed(ours, { countLimit: -1 });
    if (!c.answer.match_count_bounded || c.answer.match_count !== COUNT_BOUND) throw new Error('the bounded count did not stop');
    if (full.answer.match_count !== expected) throw new Error('the full count is wrong');
    f.basePage.push(bp.t);
    f.oursPage.push(op.t);
    f.count.push(c.t);
    f.fullCount.push(full.t);
    f.oursHeading.push(op.t + c.t);
  }
  let probeAsks = 0;
  for (let r = 0; r < probeRounds; r++) {
    process.stderr.write(`baseline heading ${r + 1} of ${probeRounds}\n`);
    const t0 = performance.now();
    const first = await ipc(base, 'search_chat_history', { query: QUERY, limit: 20, offset: 0 });
    const { found, asks } = await probedTotal(base, first.messages.length);
    f.baseHeading.push(performance.now() - t0);
    probeAsks = asks + 1;
    if (found !== expected) throw new Error(`the baseline's probing found ${found}`);
  }

  const m = Object.fromEntries(Object.entries(f).map(([k, v]) => [k, median(v)]));
  console.log(`${total} messages, ${expected} of them matching "${QUERY}"; medians of ${rounds} rounds`);
  console.log(`baseline first page:              ${ms(m.basePage)}`);
  console.log(`this build first page:            ${ms(m.oursPage)}  (${(m.oursPage / m.basePage).toFixed(2)}x the baseline's)`);
  console.log(`this build count, bound ${COUNT_BOUND}:    ${ms(m.count)}  (${(m.count / m.basePage).toFixed(3)}x the baseline's first page)`);
  console.log(`this build count, unbounded:      ${ms(m.fullCount)}  (${(m.fullCount / m.basePage).toFixed(2)}x the baseline's first page)`);
  console.log(`this build heading (page + count): ${ms(m.oursHeading)}`);
  console.log(`baseline heading (page + ${probeAsks - 1} probes): ${ms(m.baseHeading)}  (${probeRounds} round(s)); ` +
    `this build's is ${(m.oursHeading / m.baseHeading).toFixed(3)}x`);
  console.log('RESULT ' + JSON.stringify({ total, expected, ...m, probeAsks }));
} finally {
  await Promise.all([ours.stop(), base.stop()]);
}
