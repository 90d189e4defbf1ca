// A scripted model service on 127.0.0.1 that speaks the OpenAI chat-completions format: the model
// list, and streamed answers (server-sent events) chosen by the last user message. A test can
// also script tool calls: `toolTurn(pattern, steps)` makes the model answer a matching message
// with the calls of steps[0], then, once their results came back, those of steps[1], and so on,
// and finally with a text naming the results it saw.
import http from 'node:http';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function lastUserText(body) {
  const msgs = Array.isArray(body.messages) ? body.messages : [];
  for (let i = msgs.length - 1; i >= 0; i--) {
    const m = msgs[i];
    if (m.role !== 'user') continue;
    if (typeof m.content === 'string') return m.content;
    if (Array.isArray(m.content)) return m.content.map((p) => p.text ?? '').join('');
  }
  return '';
}

/** Pieces of one answer: {content} or {reasoning}, each with an optional pause before it. */
// An answer with every kind of block the page renders, the way a model writes them.
export const RICH_ANSWER = [
  'Here is the **summary**.',
  '',
  '| Region | Q1 | Q2 |',
  '|:-------|---:|---:|',
  '| North  | 120 | 135 |',
  '| South  | 90 | 110 |',
  '',
  '```python',
  'def area(r):',
  '    return 3.14159 * r ** 2',
  '```',
  '',
  'Inline math $e^{i\\pi} + 1 = 0$ and a display:',
  '',
  '$$\\int_0^1 x^2\\,dx = \\frac{1}{3}$$',
  '',
  '```mermaid',
  'graph TD',
  '  A[Start] --> B{Ready?}',
  '  B -->|yes| C[Ship]',
  '```',
  '',
  '```svg',
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 60"><rect x="5" y="5" width="110" height="50" rx="8" fill="var(--accent)"/><text x="60" y="36" text-anchor="middle" fill="var(--fg)">Figure</text></svg>',
  '```',
  '',
  '```openui-lang',
  'root = Chart("bar", "Quarterly revenue", quarters, [north, south], "USD thousands")',
  'quarters = ["Q1", "Q2", "Q3", "Q4"]',
  'north = Series("North", [120, 135, 150, 170])',
  'south = Series("South", [90, 110, 105, 130])',
  '```',
  '',
  'That is all.',
].join('\n');

function script(text, n) {
  if (/Generate a title/.test(text)) return [{ content: 'Scripted chat title' }];
  if (/rich answer/i.test(text)) {
    // Small pieces cut anywhere, inside fences, tables and formulas, as a stream cuts them.
    const pieces = [];
    for (let i = 0; i < RICH_ANSWER.length; i += 7) pieces.push({ content: RICH_ANSWER.slice(i, i + 7), pause: 2 });
    return pieces;
  }
  if (/steady/i.test(text)) {
    // A second of words in two paragraphs that then ends, after reasoning when asked to reason.
    const words = Array.from({ length: 25 }, (_, i) => ({ content: `step${i}${i === 12 ? '\n\n' : ' '}`, pause: 40 }));
    return /reason/i.test(text) ? [{ reasoning: 'Weighing it first. ', pause: 40 }, ...words] : words;
  }
  if (/slow/i.test(text)) {
    // Long enough that only a stop ends it.
    return Array.from({ length: 600 }, (_, i) => ({ content: `word${i} `, pause: 50 }));
  }
  if (/think/i.test(text)) {
    return [
      { reasoning: 'Let me consider ' },
      { reasoning: 'the question.' },
      { content: 'The answer ' },
      { content: 'after thinking.' },
    ];
  }
  if (/tagged/i.test(text)) {
    // A pause inside the tag, so that the reasoning can be seen while it is still open.
    return [{ content: '<think>hidden plan' }, { content: '</think>', pause: 1500 }, { content: 'Visible answer.' }];
  }
  return [
    { content: 'Hello ' },
    { content: 'from the ' },
    { content: `scripted model, answer ${n}.` },
  ];
}

/** The tool results sent back since the last user message, in order. */
export function toolResults(body) {
  const msgs = Array.isArray(body.messages) ? body.messages : [];
  let start = 0;
  msgs.forEach((m, i) => { if (m.role === 'user') start = i + 1; });
  return msgs.slice(start).filter((m) => m.role === 'tool')
    .map((m) => (typeof m.content === 'string' ? m.content : JSON.stringify(m.content)));
}

function assistantStepsSinceUser(body) {
  const msgs = Array.isArray(body.messages) ? body.messages : [];
  let n = 0;
  for (let i = msgs.length - 1; i >= 0 && msgs[i].role !== 'user'; i--) if (msgs[i].role === 'assistant') n++;
  return n;
}

/** The automatic reviewer's request, told apart by the answer its instructions ask for. */
function isReview(body) {
  const first = Array.isArray(body.messages) ? body.messages[0] : null;
  const system = first && first.role === 'system' && typeof first.content === 'string' ? first.content : '';
  return system.includes('Respond with a single JSON object and nothing else');
}

function answerWhole(res, body, content) {
  if (body.stream) {
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 0,
      model: body.model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
    res.end(chunk({ role: 'assistant', content }, null) + chunk({}, 'stop') + 'data: [DONE]\n\n');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({
    id: 'c1', object: 'chat.completion', created: 0, model: body.model,
    choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content } }],
  }));
}

/** The small model's question whether a message needs a web search. */
function isSearchDecision(body) {
  const first = Array.isArray(body.messages) ? body.messages[0] : null;
  return !!first && first.role === 'system' && typeof first.content === 'string' &&
    first.content.startsWith("You decide whether answering the user's message needs a web search");
}

/** `models` are the ids the service lists. */
export async function startModelServer({ models = ['scripted-model'] } = {}) {
  let reviewDenies = null;
  const reviews = [];
  let answers = 0;
  let calls = 0;
  const requests = [];
  const toolTurns = [];
  const decisions = [];
  const givenAnswers = [];
  const heldThoughts = [];
  const failures = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', async () => {
      if (req.method === 'GET' && req.url.startsWith('/page/')) {
        // A web page for the fetch tool.
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end('<!doctype html><html><head><title>Scripted page</title></head><body><h1>Scripted page</h1>' +
          '<p>The page says the tide comes in at noon.</p></body></html>');
        return;
      }
      if (req.method === 'GET' && req.url.endsWith('/models')) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: models.map((id) => ({ id, object: 'model' })) }));
        return;
      }
      if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
        res.writeHead(404).end();
        return;
      }
      const body = JSON.parse(raw || '{}');
      const text = lastUserText(body);
      requests.push({ text, body, headers: req.headers });
      const isTitle = /Generate a title/.test(text);
      if (isReview(body)) {
        // The automatic reviewer: a verdict, refusing the actions that match `deny`.
        const refuse = reviewDenies && reviewDenies.test(JSON.stringify(body.messages.slice(1)));
        const verdict = refuse
          ? { risk_level: 'high', user_authorization: 'unknown', outcome: 'deny', rationale: 'It writes a forbidden file' }
          : { risk_level: 'low', user_authorization: 'high', outcome: 'allow', rationale: 'A plain write the user asked for' };
        reviews.push({ body, refused: !!refuse });
        answerWhole(res, body, JSON.stringify(verdict));
        return;
      }
      const decision = isSearchDecision(body) && decisions.find((d) => d.pattern.test(text));
      if (decision) {
        await sleep(decision.pause);
        answerWhole(res, body, JSON.stringify(decision.answer));
        return;
      }
      const failure = !isTitle && body.stream && failures.find((f) => f.times > 0 && f.pattern.test(text));
      if (failure) {
        failure.times--;
        const error = { error: { message: failure.message, type: 'server_error', code: null } };
        if (!failure.partial.length && failure.status !== 200) {
          res.writeHead(failure.status, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(error));
          return;
        }
        // The answer starts (or only its status does), then the service reports an error in the
        // stream and ends it.
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
        for (const content of failure.partial) {
          await sleep(10);
          res.write(`data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 0, model: body.model,
            choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\n`);
        }
        res.end((failure.frames ?? [JSON.stringify(error)]).map((f) => `data: ${f}\n\n`).join(''));
        return;
      }
      const thought = !isTitle && body.stream && heldThoughts.find((t) => t.pattern.test(text));
      if (thought) {
        // Reasoning, then a pause until the test lets it go on, then the answer.
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
        const chunk = (delta, finish = null) => `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk',
          created: 0, model: body.model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
        res.write(chunk({ role: 'assistant', content: '' }));
        for (const piece of thought.reasoning) {
          await sleep(10);
          res.write(chunk({ reasoning_content: piece }));
        }
        thought.started();
        await thought.released;
        res.write(chunk({ content: thought.text }));
        res.end(chunk({}, 'stop') + 'data: [DONE]\n\n');
        return;
      }
      const given = !isTitle && givenAnswers.find((a) => a.pattern.test(text));
      if (given) {
        // Streamed in a few pieces, cut anywhere but inside a character (a stream carries whole
        // characters), as a model's answer comes; a held answer stops after its first piece until
        // the test lets it go on.
        const cut = Math.ceil(given.text.length / 5) || 1;
        const pieces = [];
        for (let i = 0, end; i < given.text.length; i = end) {
          end = Math.min(i + cut, given.text.length);
          if (/[\udc00-\udfff]/.test(given.text[end] ?? '')) end++;
          pieces.push({ content: given.text.slice(i, end) });
        }
        if (!body.stream) return answerWhole(res, body, given.text);
        res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
        for (const [n, p] of [{ role: 'assistant', content: '' }, ...pieces].entries()) {
          await sleep(10);
          res.write(`data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 0, model: body.model,
            choices: [{ index: 0, delta: p, finish_reason: null }] })}\n\n`);
          if (n === 1 && given.hold) {
            given.hold.started();
            await given.hold.released;
          }
        }
        res.end(`data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 0, model: body.model,
          choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] })}\n\ndata: [DONE]\n\n`);
        return;
      }
      const scripted = !isTitle && toolTurns.find((t) => t.pattern.test(text));
      const step = scripted ? assistantStepsSinceUser(body) : 0;
      const toolCalls = scripted && step < scripted.steps.length ? scripted.steps[step] : null;
      const pieces = toolCalls ? [] : scripted
        ? [{ content: `Done after ${toolResults(body).length} tool results.` }]
        : script(text, isTitle ? 0 : ++answers);
      if (!body.stream) {
        answerWhole(res, body, pieces.map((p) => p.content ?? '').join(''));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      let closed = false;
      res.on('close', () => (closed = true));
      const send = (delta, finish = null) =>
        res.write(`data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', created: 0,
          model: body.model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`);
      send({ role: 'assistant', content: '' });
      for (const p of pieces) {
        if (closed) return;
        await sleep(p.pause ?? 15);
        send(p.reasoning !== undefined ? { reasoning_content: p.reasoning } : { content: p.content });
      }
      if (toolCalls) {
        toolCalls.forEach((c, index) => send({ tool_calls: [{ index, id: `call_${++calls}`, type: 'function',
          function: { name: c.name, arguments: JSON.stringify(c.args) } }] }));
      }
      send({}, toolCalls ? 'tool_calls' : 'stop');
      res.write('data: [DONE]\n\n');
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    pageUrl: `http://127.0.0.1:${port}/page/tide.html`,
    requests,
    /** Tool calls for messages matching `pattern`: a list of steps, each a list of {name, args}. */
    toolTurn(pattern, steps) {
      toolTurns.unshift({ pattern, steps });
    },
    /**
     * The search decision for messages matching `pattern`: {search_needed, query, reasoning},
     * given after `pause` ms.
     */
    searchDecision(pattern, answer, { pause = 0 } = {}) {
      decisions.unshift({ pattern, answer, pause });
    },
    /** The model answers messages matching `pattern` with `text`, streamed in a few pieces. */
    answer(pattern, text) {
      givenAnswers.unshift({ pattern, text });
    },
    /**
     * The next `times` streamed turns for messages matching `pattern` fail with `message`: with an
     * HTTP `status` before any output, or as an error object inside a stream answered with 200,
     * after the `partial` pieces when there are any (a `status` of 200 sends the error object
     * alone). `frames` are sent as they are (they need not be JSON), each as a frame's data, in
     * place of that error object. Later turns are answered as usual.
     */
    fail(pattern, message, { status = 500, partial = [], times = 1, frames = null } = {}) {
      failures.unshift({ pattern, message, status, partial, times, frames });
    },
    /**
     * Like `answer`, but the answer stops after its first piece until `release()`; `started`
     * settles once that piece went out.
     */
    holdAnswer(pattern, text) {
      let started, release;
      const hold = {
        started: () => started(),
        released: new Promise((r) => (release = r)),
      };
      const held = { started: new Promise((r) => (started = r)), release: () => release() };
      givenAnswers.unshift({ pattern, text, hold });
      return held;
    },
    /**
     * Messages matching `pattern` are answered with the `reasoning` pieces, then, once `release()`
     * is called, with `text`; `started` settles once the reasoning went out.
     */
    holdThought(pattern, reasoning, text) {
      let started, release;
      const held = { started: new Promise((r) => (started = r)), release: () => release() };
      heldThoughts.unshift({ pattern, reasoning, text, started: () => started(), released: new Promise((r) => (release = r)) });
      return held;
    },
    /** The automatic reviewer refuses the actions whose text matches `pattern`, allows the rest. */
    reviewDenies(pattern) {
      reviewDenies = pattern;
    },
    reviews,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}
