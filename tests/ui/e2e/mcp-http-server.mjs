// A scripted MCP server over streamable HTTP on 127.0.0.1: it answers the handshake and
// tools/list with plain JSON replies, and keeps the requests it saw. With `oauth` it refuses
// calls without its access token and is its own authorization server: metadata, client
// registration, an authorize page that sends the browser straight back with a code, and the
// token endpoint (which checks the PKCE verifier against the challenge).
import { createHash } from 'node:crypto';
import http from 'node:http';

const ACCESS_TOKEN = 'scripted-access-token';

export async function startMcpHttpServer({ tools = ['lookup', 'store'], oauth = false } = {}) {
  const requests = [];
  const codes = new Map();  // code -> the authorize request's code_challenge
  let base = '';
  const json = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    let raw = '';
    req.on('data', (c) => (raw += c));
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body: raw });
      const url = new URL(req.url, base);
      if (oauth && url.pathname.startsWith('/.well-known/oauth-protected-resource')) {
        return json(res, 200, { resource: base + '/mcp', authorization_servers: [base] });
      }
      if (oauth && url.pathname.startsWith('/.well-known/oauth-authorization-server')) {
        return json(res, 200, { issuer: base, authorization_endpoint: base + '/authorize', token_endpoint: base + '/token',
          registration_endpoint: base + '/register', response_types_supported: ['code'],
          code_challenge_methods_supported: ['S256'], scopes_supported: ['tools'] });
      }
      if (oauth && url.pathname === '/register') {
        return json(res, 201, { client_id: 'scripted-client', redirect_uris: JSON.parse(raw).redirect_uris });
      }
      if (oauth && url.pathname === '/authorize') {
        const code = 'code-' + codes.size;
        codes.set(code, url.searchParams.get('code_challenge'));
        const back = new URL(url.searchParams.get('redirect_uri'));
        back.searchParams.set('code', code);
        back.searchParams.set('state', url.searchParams.get('state'));
        res.writeHead(302, { Location: back.toString() }).end();
        return;
      }
      if (oauth && url.pathname === '/token') {
        const form = new URLSearchParams(raw);
        const challenge = createHash('sha256').update(form.get('code_verifier') ?? '').digest('base64url');
        if (codes.get(form.get('code')) !== challenge) return json(res, 400, { error: 'invalid_grant' });
        return json(res, 200, { access_token: ACCESS_TOKEN, token_type: 'Bearer', expires_in: 3600 });
      }
      if (oauth && req.headers.authorization !== 'Bearer ' + ACCESS_TOKEN) {
        res.writeHead(401, { 'WWW-Authenticate': `Bearer resource_metadata="${base}/.well-known/oauth-protected-resource/mcp"` });
        res.end();
        return;
      }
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
  base = `http://127.0.0.1:${server.address().port}`;
  return {
    endpoint: base + '/mcp',
    accessToken: ACCESS_TOKEN,
    requests,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  };
}
