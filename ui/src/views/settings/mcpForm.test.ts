import { expect, test } from 'vitest';
import type { McpServerRecord } from '../../api/mcp';
import { draftOf, emptyMcpDraft, readMcpDraft } from './mcpForm';

test('a STDIO draft becomes the command, one argument per line, the environment and the folder', () => {
  const r = readMcpDraft({ ...emptyMcpDraft(), name: 'files', command: ' npx ', args: '-y\n@scope/server files\n',
    env: 'TOKEN=a=b\nDEBUG=1', cwd: '/tmp' });
  expect(r.input).toEqual({ name: 'files', description: null, endpoint: null,
    config: { transport: 'stdio', command: 'npx', args: ['-y', '@scope/server files'], env: { TOKEN: 'a=b', DEBUG: '1' }, cwd: '/tmp',
      reset_timeout_on_progress: true, prefer_2026_protocol: false, trust_annotations: false } });
});

test('an HTTP draft sends its endpoint beside the config, and its limits only when given', () => {
  const r = readMcpDraft({ ...emptyMcpDraft(), name: 'web', transport: 'http', endpoint: 'http://127.0.0.1:9/mcp',
    headers: 'X-Key: v', auth: 'bearer', timeout: '30' });
  expect(r.input?.endpoint).toBe('http://127.0.0.1:9/mcp');
  expect(r.input?.config).toEqual({ transport: 'http', auth_type: 'bearer', headers: { 'X-Key': 'v' },
    reset_timeout_on_progress: true, prefer_2026_protocol: false, trust_annotations: false, tool_call_timeout_secs: 30 });
});

test.each([
  [{ name: '' }, 'name'],
  [{ name: 'x', command: '  ' }, 'command'],
  [{ name: 'x', command: 'c', env: 'NOEQUALS' }, 'env'],
  [{ name: 'x', transport: 'http' as const, endpoint: '' }, 'endpoint'],
  [{ name: 'x', transport: 'http' as const, endpoint: 'ws://h' }, 'endpoint'],
  [{ name: 'x', transport: 'http' as const, endpoint: 'http://h', timeout: '0' }, 'timeout'],
  [{ name: 'x', transport: 'http' as const, endpoint: 'http://h', maxDuration: '2.5' }, 'maxDuration'],
  [{ name: 'x', command: 'c', timeout: 'soon' }, 'timeout'],
  [{ name: 'x', command: 'c', maxDuration: '-5' }, 'maxDuration'],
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

const stored = (endpoint: string | null, config: object): McpServerRecord => ({ id: 'i', name: 'n', type: 'mcp', endpoint,
  description: 'd', is_enabled: true, created_at: '', updated_at: '', config: JSON.stringify(config) });

test.each([
  ['STDIO', stored(null, { transport: 'stdio', command: 'node', args: ['s.js', '--x'], env: { A: '1' }, cwd: '/w',
    tool_call_timeout_secs: 90, reset_timeout_on_progress: false, max_tool_call_duration_secs: 900,
    trust_annotations: true, prefer_2026_protocol: true })],
  ['HTTP', stored('https://h/mcp', { transport: 'http', auth_type: 'bearer', headers: { 'X-Key': 'v' },
    tool_call_timeout_secs: 10, reset_timeout_on_progress: false, max_tool_call_duration_secs: 20,
    trust_annotations: true, prefer_2026_protocol: true })],
])('an edit of a %s server saved unchanged sends back every setting it had, the trusted hints too', (_kind, rec) => {
  const r = readMcpDraft(draftOf(rec));
  expect(r.errors).toEqual({});
  expect(r.input).toEqual({ name: 'n', description: 'd', endpoint: rec.endpoint, config: JSON.parse(rec.config!) });
});

test('the limits and switches typed for a STDIO server go into its config', () => {
  const r = readMcpDraft({ ...emptyMcpDraft(), name: 's', command: 'srv', timeout: '120', maxDuration: '3600',
    resetOnProgress: false, prefer2026: true, trustAnnotations: true });
  expect(r.input?.config).toMatchObject({ transport: 'stdio', tool_call_timeout_secs: 120, max_tool_call_duration_secs: 3600,
    reset_timeout_on_progress: false, prefer_2026_protocol: true, trust_annotations: true });
});
