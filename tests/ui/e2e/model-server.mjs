// A scripted model service on 127.0.0.1 that speaks the OpenAI chat-completions format: the model
// list, and streamed answers (server-sent events) chosen by the last user message.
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
function script(text, n) {
  if (/Generate a title/.test(text)) return [{ content: 'Scripted chat title' }];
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
    return [{ content: '<think>hidden plan' }, { content: '</think>' }, { content: 'Visible answer.' }];
  }
  return [
    { content: 'Hello ' },
    { content: 'from the ' },
    { content: `scripted model, answer ${n}.` },
  ];
}

/** `models` are the ids the service lists. */
export async function startModelServer({ models = ['scripted-model'] } = {}) {
  let answers = 0;
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', async () => {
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
      const pieces = script(text, isTitle ? 0 : ++answers);
      if (!body.stream) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({
          id: 'c1', object: 'chat.completion', created: 0, model: body.model,
          choices: [{ index: 0, finish_reason: 'stop',
            message: { role: 'assistant', content: pieces.map((p) => p.content ?? '').join('') } }],
        }));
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
      send({}, 'stop');
      res.write('data: [DONE]\n\n');
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    baseUrl: `http://127.0.0.1:${port}/v1`,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}
