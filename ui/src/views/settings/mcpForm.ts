// The MCP server form's texts and the record it saves, in both directions.
import type { McpServerConfig, McpServerInput, McpServerRecord } from '../../api/mcp';
import { optionalNumber, parseArgs, parsePairs, httpUrlError } from './forms';

export interface McpDraft {
  name: string;
  description: string;
  transport: 'stdio' | 'http';
  command: string;
  args: string;
  env: string;
  cwd: string;
  endpoint: string;
  headers: string;
  auth: 'none' | 'oauth' | 'bearer';
  timeout: string;
  maxDuration: string;
  resetOnProgress: boolean;
  prefer2026: boolean;
  trustAnnotations: boolean;
}

export const emptyMcpDraft = (): McpDraft => ({
  name: '', description: '', transport: 'stdio', command: '', args: '', env: '', cwd: '', endpoint: '', headers: '',
  auth: 'none', timeout: '', maxDuration: '', resetOnProgress: true, prefer2026: false, trustAnnotations: false,
});

const lines = (m: Record<string, string> | undefined, sep: string) =>
  Object.entries(m ?? {}).map(([k, v]) => k + sep + v).join('\n');

/** A stored server as the form shows it; secret values arrive masked and stay so. */
export function draftOf(r: McpServerRecord): McpDraft {
  let c: Partial<McpServerConfig> = {};
  try {
    c = r.config ? (JSON.parse(r.config) as McpServerConfig) : {};
  } catch {
    c = {};
  }
  return {
    name: r.name, description: r.description ?? '',
    transport: c.transport === 'stdio' ? 'stdio' : 'http',
    command: c.command ?? '', args: (c.args ?? []).join('\n'), env: lines(c.env, '='), cwd: c.cwd ?? '',
    endpoint: r.endpoint ?? '', headers: lines(c.headers, ': '),
    auth: c.auth_type === 'oauth' || c.auth_type === 'bearer' ? c.auth_type : 'none',
    timeout: c.tool_call_timeout_secs?.toString() ?? '', maxDuration: c.max_tool_call_duration_secs?.toString() ?? '',
    resetOnProgress: c.reset_timeout_on_progress ?? true, prefer2026: c.prefer_2026_protocol ?? false,
    trustAnnotations: c.trust_annotations ?? false,
  };
}

/** The save request, or the complaints keyed by field. */
export function readMcpDraft(d: McpDraft): { input: McpServerInput | null; errors: Partial<Record<keyof McpDraft, string>> } {
  const errors: Partial<Record<keyof McpDraft, string>> = {};
  if (!d.name.trim()) errors.name = 'A server needs a name.';
  // The call limits and switches hold for either transport.
  const timeout = optionalNumber(d.timeout, 'The time limit', { integer: true });
  if (!timeout.ok || (timeout.value ?? 1) < 1) errors.timeout = 'The time limit is a whole number of seconds.';
  const max = optionalNumber(d.maxDuration, 'The longest call', { integer: true });
  if (!max.ok || (max.value ?? 1) < 1) errors.maxDuration = 'The longest call is a whole number of seconds.';
  const calls = {
    reset_timeout_on_progress: d.resetOnProgress, prefer_2026_protocol: d.prefer2026, trust_annotations: d.trustAnnotations,
    ...(timeout.ok && timeout.value ? { tool_call_timeout_secs: timeout.value } : {}),
    ...(max.ok && max.value ? { max_tool_call_duration_secs: max.value } : {}),
  };
  let config: McpServerConfig;
  if (d.transport === 'stdio') {
    if (!d.command.trim()) errors.command = 'A STDIO server needs a command to start.';
    const env = parsePairs(d.env, '=');
    if (!env.ok) errors.env = env.error;
    config = { transport: 'stdio', command: d.command.trim(), args: parseArgs(d.args),
      env: env.ok ? env.value : {}, ...(d.cwd.trim() ? { cwd: d.cwd.trim() } : {}), ...calls };
  } else {
    const urlError = httpUrlError(d.endpoint, true);
    if (urlError) errors.endpoint = urlError === 'This service needs a base URL.' ? 'An HTTP server needs its endpoint URL.' : urlError;
    const headers = parsePairs(d.headers, ':');
    if (!headers.ok) errors.headers = headers.error;
    config = { transport: 'http', auth_type: d.auth, headers: headers.ok ? headers.value : {}, ...calls };
  }
  if (Object.keys(errors).length) return { input: null, errors };
  return {
    input: {
      name: d.name.trim(), description: d.description.trim() || null, config,
      endpoint: d.transport === 'http' ? d.endpoint.trim() : null,
    },
    errors,
  };
}
