// A scripted MCP server over streamable HTTP on 127.0.0.1: it answers the handshake and
// tools/list with plain JSON replies, and keeps the requests it saw.
import http from 'node:http';

export async function startMcpHttpServer({ tools = ['lookup', 'store'] } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: raw });
      if (req.method !== 'POST' || !req.url.startsWith('/mcp')) {
        res.writeHead(405).end();
        return;
      }
      let m;
      try {
        m = JSON.parse(raw);
      } catch {
        res.writeHead(400).end();
        return;
      }
      if (m.id === undefined) {
        res.writeHead(202).end();  // a notification
        return;
      }
      let result;
      if (m.method === 'initialize') {
        result = { protocolVersion: m.params?.protocolVersion ?? '2025-06-18', capabilities: { tools: {} },
          serverInfo: { name: 'scripted-http', version: '1.0.0' } };
      } else if (m.method === 'tools/list') {
        result = { tools: tools.map((name) => ({ name, description: 'The ' + name + ' tool', inputSchema: { type: 'object' } })) };
      }
      res.writeHead(200, { 'Content-Type': 'application/json', 'Mcp-Session-Id': 'scripted-session' });
      res.end(JSON.stringify(result
        ? { jsonrpc: '2.0', id: m.id, result }
        : { jsonrpc: '2.0', id: m.id, error: { code: -32601, message: 'Method not found' } }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    endpoint: `http://127.0.0.1:${server.address().port}/mcp`,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}
