// A small MCP server on stdio for the browser tests: one tool, "book", that asks the user for a
// form through the client (elicitation/create) and answers with what came back, after a few
// progress notifications sent far enough apart for the page to show each. With --lists the form
// asks for lists instead: a pick of several and lists of texts and numbers. With --url ADDRESS it
// asks the user to open ADDRESS instead of filling a form. Other arguments are ignored (a test
// may pass one to find its process).
import { createInterface } from 'node:readline';

const send = (m) => process.stdout.write(JSON.stringify({ jsonrpc: '2.0', ...m }) + '\n');
const waiting = new Map();
let nextId = 1;

function ask(params) {
  const id = 'srv-' + nextId++;
  send({ id, method: 'elicitation/create', params });
  return new Promise((ok) => waiting.set(id, ok));
}

const schema = {
  type: 'object',
  properties: {
    guest: { type: 'string', title: 'Guest name', minLength: 2 },
    nights: { type: 'integer', title: 'Nights', minimum: 1, maximum: 14, default: 2 },
    room: { type: 'string', title: 'Room', oneOf: [{ const: 'single', title: 'Single' }, { const: 'double', title: 'Double' }] },
    breakfast: { type: 'boolean', title: 'Breakfast', default: false },
  },
  required: ['guest', 'room'],
};

const lists = {
  type: 'object',
  properties: {
    extras: { type: 'array', title: 'Extras', minItems: 1,
      items: { type: 'string', enum: ['parking', 'late', 'crib'], enumNames: ['Parking', 'Late checkout', 'Crib'] } },
    guests: { type: 'array', title: 'Guests', items: { type: 'string' } },
    ages: { type: 'array', title: 'Ages', items: { type: 'integer' } },
  },
  required: ['extras', 'guests'],
};

const STEP_MS = 400;
const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));

async function call(id, params) {
  const token = params?._meta?.progressToken;
  if (token !== undefined)
    for (let i = 1; i <= 3; i++) {
      send({ method: 'notifications/progress', params: { progressToken: token, progress: i, total: 4, message: `step ${i}` } });
      await pause(STEP_MS);
    }
  const url = process.argv.indexOf('--url');
  const answer = await ask(url > 0
    ? { mode: 'url', message: 'Sign in to book', url: process.argv[url + 1], elicitationId: 'sign-in-' + id }
    : { message: 'Who is staying?', requestedSchema: process.argv.includes('--lists') ? lists : schema });
  send({ id, result: { content: [{ type: 'text', text: 'booking: ' + JSON.stringify(answer) }] } });
}

createInterface({ input: process.stdin }).on('line', (line) => {
  let m;
  try { m = JSON.parse(line); } catch { return; }
  if (m.id !== undefined && !m.method) {
    waiting.get(m.id)?.(m.result ?? m.error);
    waiting.delete(m.id);
    return;
  }
  switch (m.method) {
    case 'initialize':
      send({ id: m.id, result: { protocolVersion: m.params?.protocolVersion ?? '2025-06-18', capabilities: { tools: {} },
        serverInfo: { name: 'asker', version: '1.0.0' } } });
      break;
    case 'tools/list':
      send({ id: m.id, result: { tools: [{ name: 'book', description: 'Books a room, asking the user who stays.',
        inputSchema: { type: 'object', properties: {} } }] } });
      break;
    case 'tools/call':
      void call(m.id, m.params);
      break;
    case 'ping':
      send({ id: m.id, result: {} });
      break;
    default:
      if (m.id !== undefined) send({ id: m.id, error: { code: -32601, message: 'no such method' } });
  }
});
