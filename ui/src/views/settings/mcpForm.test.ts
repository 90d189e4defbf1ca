import { expect, test } from 'vitest';
import type { McpServerRecord } from '../../api/mcp';
import { draftOf, emptyMcpDraft, readMcpDraft } from './mcpForm';

test('a STDIO draft becomes the command, one argument per line, the environment and the folder', () => {
  const r = readMcpDraft({ ...emptyMcpDraft(), name: 'files', command: ' npx ', args: '-y\n@scope/server files\n',
    env: 'TOKEN=a=b\nDEBUG=1', cwd: '/tmp' });
  expect(r.input).toEqual({ name: 'files', description: null, endpoint: null,
    config: { transport: 'stdio', command: 'npx', args: ['-y', '@scope/server files'], env: { TOKEN: 'a=b', DEBUG: '1' }, cwd: '/tmp' } });
});

test('an HTTP draft sends its endpoint beside the config, and its limits only when given', () => {
  const r = readMcpDraft({ ...emptyMcpDraft(), name: 'web', transport: 'http', endpoint: 'http://127.0.0.1:9/mcp',
    headers: 'X-Key: v', auth: 'bearer', timeout: '30' });
  expect(r.input?.endpoint).toBe('http://127.0.0.1:9/mcp');
  expect(r.input?.config).toEqual({ transport: 'http', auth_type: 'bearer', headers: { 'X-Key': 'v' },
    reset_timeout_on_progress: true, prefer_2026_protocol: false, tool_call_timeout_secs: 30 });
});

test.each([
  [{ name: '' }, 'name'],
  [{ name: 'x', command: '  ' }, 'command'],
  [{ name: 'x', command: 'c', env: 'NOEQUALS' }, 'env'],
  [{ name: 'x', transport: 'http' as const, endpoint: '' }, 'endpoint'],
  [{ name: 'x', transport: 'http' as const, endpoint: 'ws://h' }, 'endpoint'],
  [{ name: 'x', transport: 'http' as const, endpoint: 'http://h', timeout: '0' }, 'timeout'],
  [{ name: 'x', transport: 'http' as const, endpoint: 'http://h', maxDuration: '2.5' }, 'maxDuration'],
])('%j is refused at %s', (patch, field) => {
  const r = readMcpDraft({ ...emptyMcpDraft(), ...patch });
  expect(r.input).toBeNull();
  expect(Object.keys(r.errors)).toContain(field);
});

test('a stored server reads back into the form, and saving it unchanged sends the masked values back', () => {
  const rec: McpServerRecord = { id: 'i', name: 'n', type: 'mcp', endpoint: null, description: null, is_enabled: true,
    created_at: '', updated_at: '',
    config: JSON.stringify({ transport: 'stdio', command: 'node', args: ['s.js'], env: { API_TOKEN: 'sk-...abcd' } }) };
  const d = draftOf(rec);
  expect(d).toMatchObject({ transport: 'stdio', command: 'node', args: 's.js', env: 'API_TOKEN=sk-...abcd' });
  expect(readMcpDraft(d).input?.config.env).toEqual({ API_TOKEN: 'sk-...abcd' });
});
