import { describe, expect, test } from 'vitest';
import { parsePermissionCard } from '../../state/cards';
import { beforeTheRun, escapeNeeds } from './permissionView';

const card = (extra: Record<string, unknown>) =>
  parsePermissionCard({ request_id: 'r', conversation_id: 'c', tool_name: 'bash', subject: 'curl x', tier: 'exec', ...extra })!;
const networkWarning = { kind: 'sandbox_network', detail: 'curl -> example.org' };

describe('what a permission card needs outside the sandbox', () => {
  test.each([
    ['the network the warning already names is not said again',
      { warning: networkWarning, escape: { network: 'curl -> example.org', writable_roots: [], unbounded: [] } }, []],
    ['a different network need is kept',
      { warning: networkWarning, escape: { network: 'wget -> example.com', writable_roots: [], unbounded: [] } },
      ['network: wget -> example.com']],
    ['folders are kept beside a named network',
      { warning: networkWarning, escape: { network: 'curl -> example.org', writable_roots: ['/srv/out'], unbounded: ['/etc'] } },
      ['writes in /srv/out', 'reaches /etc']],
    ['without a warning everything is listed',
      { escape: { network: 'curl -> example.org', writable_roots: [], unbounded: [] } }, ['network: curl -> example.org']],
    ['no escape', { warning: networkWarning }, []],
  ])('%s', (_n, extra, expected) => {
    expect(escapeNeeds(card(extra))).toEqual(expected);
  });

  test.each([
    ['network only: asked before the run', { network_option: true, retry_option: false }, true],
    ['a retry offered: the sandbox already stopped it', { network_option: true, retry_option: true }, false],
  ])('%s', (_n, escalation, expected) => {
    expect(beforeTheRun(card({ escalation }))).toBe(expected);
  });
  test('a plain approval card is not an escalation', () => expect(beforeTheRun(card({}))).toBe(false));
});
